/*
 * Shows the settings form and keeps its controls in step with it. Edits run from a control's
 * signal to SettingsForm; its changes come back through the observers set up in the constructor,
 * which call refresh to set the controls again. A refresh can come with any keystroke, so choices,
 * reason rows, trust rows and the picture preview are rebuilt only where their content differs,
 * and text being typed is left alone. While the form is locked the content is disabled and open
 * confirmations are closed. The view holds the form by reference, so the form must outlive it.
 */
#include "app/widgets/settings/SettingsView.hpp"

#include "app/model/kit/FolderLooks.hpp"
#include "app/model/kit/UiText.hpp"
#include "app/widgets/kit/KeyboardFocus.hpp"
#include "app/widgets/kit/FileDialogs.hpp"
#include "app/widgets/kit/WidgetKit.hpp"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace tesk::app {

namespace {

constexpr const char* orange = "#c05a00";

// Plain text is set so that a "<" or "&" in a message shows as it is. The secondary colour is the
// placeholder role, whose disabled shade the constructor adjusts for the locked form.
QLabel* caption(const std::string& text, QWidget* parent, bool secondary = true) {
    auto* label = new QLabel(toQString(text), parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    setFontRole(*label, FontRole::caption);
    if (secondary) {
        label->setForegroundRole(QPalette::PlaceholderText);
    }
    return label;
}

// The box gets a QVBoxLayout here, which is what layoutOf counts on when the builders fetch it
// again.
QGroupBox* section(const std::string& title, QVBoxLayout* into, QWidget* parent) {
    auto* box = new QGroupBox(toQString(title), parent);
    into->addWidget(box);
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(8);
    return box;
}

// The cast is unchecked: it holds only for a widget whose layout is a QVBoxLayout, such as a box
// made by section.
QVBoxLayout* layoutOf(QWidget* widget) { return static_cast<QVBoxLayout*>(widget->layout()); }

QHBoxLayout* row(QVBoxLayout* into) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    into->addLayout(layout);
    return layout;
}

} // namespace

// A symbol and a wrapping text, in orange or the secondary colour.
class NoticeLabel final : public QWidget {
public:
    NoticeLabel(std::string_view symbol, QWidget* parent) : QWidget(parent) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        icon_ = new QLabel(this);
        icon_->setAlignment(Qt::AlignTop);
        text_ = new QLabel(this);
        text_->setTextFormat(Qt::PlainText);
        text_->setWordWrap(true);
        setFontRole(*text_, FontRole::caption);
        layout->addWidget(icon_);
        layout->addWidget(text_, 1);
        // Comes last because it changes both labels. A notice starts as a warning and stays one
        // until setSymbol is called with false.
        setSymbol(symbol, true);
    }
    void setText(const std::string& text) { text_->setText(toQString(text)); }
    QString text() const { return text_->text(); }
    void setSymbol(std::string_view symbol, bool warning) {
        icon_->setPixmap(symbolIcon(symbol).pixmap(14, 14));
        // A pixmap cannot be asked which symbol it came from, so the name is kept as the icon's
        // object name, where symbol() reads it back.
        icon_->setObjectName(toQString(symbol));
        if (warning) {
            text_->setStyleSheet(QString("color: %1;").arg(orange));
            text_->setForegroundRole(QPalette::WindowText);
        } else {
            // A style sheet's colour wins over the palette, so the orange has to be cleared for
            // the role set next to show.
            text_->setStyleSheet({});
            text_->setForegroundRole(QPalette::PlaceholderText);
        }
    }
    QString symbol() const { return icon_->objectName(); }
    QLabel* textLabel() const { return text_; }

private:
    QLabel* icon_;
    QLabel* text_;
};

// The handle a reason is dragged by.
class DragHandle final : public QLabel {
public:
    // The offset is a function and not a number because the row's index changes when the list is
    // reordered; it is asked for when a drag starts.
    DragHandle(std::function<std::size_t()> offset, QWidget* parent) : QLabel(QString::fromUtf8("\u2630"), parent), offset_(std::move(offset)) {
        setCursor(Qt::OpenHandCursor);
        setForegroundRole(QPalette::PlaceholderText);
        setToolTip(toQString(uiText("Drag to reorder")));
    }

protected:
    void mousePressEvent(QMouseEvent* event) override { start_ = event->position().toPoint(); }
    void mouseMoveEvent(QMouseEvent* event) override {
        // A small slip of the pointer during a click is no drag. With a start distance of 10,
        // moving from (5, 5) to (9, 11) counts 4 + 6 = 10 and starts one, while (8, 11) counts 9
        // and does not.
        if (!(event->buttons() & Qt::LeftButton) || (event->position().toPoint() - start_).manhattanLength() < QApplication::startDragDistance()) {
            return;
        }
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        // The index travels as decimal text, "3" for the fourth row, and ReasonList::dropEvent
        // parses it back.
        data->setData(SettingsView::reasonMimeType, QByteArray::number(static_cast<qulonglong>(offset_())));
        drag->setMimeData(data);
        // This call returns only when the drag is over, so the drop is handled inside it and the
        // rows may already stand in a new order afterwards.
        drag->exec(Qt::MoveAction);
    }

private:
    std::function<std::size_t()> offset_;
    QPoint start_;
};

// One editable reason: its field commits on Return and when it loses the focus.
class ReasonRow final : public QWidget {
public:
    ReasonRow(SettingsForm& form, const std::string& preset, QWidget* parent) : QWidget(parent), form_(form), preset_(preset) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new DragHandle([this] { return static_cast<std::size_t>(index_); }, this));
        field_ = new QLineEdit(toQString(preset), this);
        field_->setPlaceholderText(toQString(uiText("Reason")));
        layout->addWidget(field_, 1);
        // Return and leaving the field both commit, also an unchanged text (QLineEdit's own
        // editingFinished skips an unchanged one).
        connect(field_, &QLineEdit::returnPressed, this, [this] { commit(); });
        field_->installEventFilter(this);
        auto* menuButton = new QToolButton(this);
        menuButton_ = menuButton;
        menuButton->setIcon(symbolIcon("ellipsis.circle"));
        menuButton->setAutoRaise(true);
        menuButton->setPopupMode(QToolButton::InstantPopup);
        app::setAccessibleName(*menuButton, uiText("Edit this reason"));
        menuButton->setToolTip(toQString(uiText("Edit this reason")));
        auto* menu = new QMenu(menuButton);
        up_ = menu->addAction(toQString(uiText("Move up")), this, [this] { form_.moveReason(index_, index_ - 1); });
        // Destinations are gaps between the rows as they stand before the move. Row 1 passes row 2
        // by going to gap 3; gap 2 lies directly below row 1 itself and would leave it where it
        // is. Upwards, the gap above the previous row is simply index - 1.
        down_ = menu->addAction(toQString(uiText("Move down")), this, [this] { form_.moveReason(index_, index_ + 2); });
        menu->addSeparator();
        remove_ = menu->addAction(toQString(uiText("Remove")), this, [this] { form_.removeReason(index_); });
        menuButton->setMenu(menu);
        layout->addWidget(menuButton);
    }

    // Tells the row where it now stands. refreshReasons calls this for the kept rows as well as
    // the new ones, since an insertion or removal elsewhere changes both the number and which
    // moves are possible.
    void place(std::int64_t index, std::int64_t count) {
        index_ = index;
        // Spoken numbers start at one: index 0 is announced as "Reason 1".
        app::setAccessibleName(*field_, uiTextWithKey("settings.reason-number", "Reason %lld", {static_cast<long long>(index + 1)}));
        // Each row's menu button reads alike; its description says whose reason it edits.
        menuButton_->setAccessibleDescription(field_->accessibleName());
        up_->setEnabled(index > 0);
        // The last row has nowhere further to go: with three rows, index 2 gives 3 < 3 and the
        // action is greyed.
        down_->setEnabled(index + 1 < count);
        // A refresh can arrive while the user is typing in this field; putting the stored text
        // back then would throw the unfinished edit away.
        if (!field_->hasFocus()) {
            field_->setText(toQString(preset_));
        }
    }
    // The row's reason is gone from the list: its field commits nothing more.
    void retire() { retired_ = true; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == field_ && event->type() == QEvent::FocusOut) {
            commit();
        }
        // The event is passed on after the commit, so the field still does its own focus handling.
        return QWidget::eventFilter(watched, event);
    }

private:
    // An edit that was refused or could not be saved leaves the stored reason as it was: the
    // field shows it again, beside the message that says why.
    void commit() {
        // The retired test comes first, so the form is not asked on behalf of a reason that is
        // gone. The commit may itself refresh the view and retire this row; because such a row is
        // deleted later and not at once, `field_` is still there when the call returns.
        if (!retired_ && !form_.commitReason(index_, field_->text().toStdString())) {
            field_->setText(toQString(preset_));
        }
    }

    SettingsForm& form_;
    // The stored text this row stands for. It stays the same for the row's whole life: an edited
    // reason gets a new row, because refreshReasons looks rows up by their text.
    std::string preset_;
    // Set by place. The menu, the drag handle and commit read it when they run, so a row that has
    // moved acts on its present position.
    std::int64_t index_ = 0;
    bool retired_ = false;
    QLineEdit* field_;
    QToolButton* menuButton_ = nullptr;
    QAction* up_;
    QAction* down_;
    QAction* remove_;
};

// The rows, reordered by dropping a dragged row between two others.
class ReasonList final : public QWidget {
public:
    explicit ReasonList(SettingsView& view, QWidget* parent) : QWidget(parent), view_(view) {
        setAcceptDrops(true);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (event->mimeData()->hasFormat(SettingsView::reasonMimeType)) {
            event->acceptProposedAction();
        }
    }
    // Needs no look at the format: Qt sends move events only to a widget that accepted the drag's
    // entry, and dragEnterEvent accepts reasons alone.
    void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
    void dropEvent(QDropEvent* event) override {
        bool ok = false;
        const auto offset = event->mimeData()->data(SettingsView::reasonMimeType).toULongLong(&ok);
        // Missing data and text that is no number both end here, with the drop not accepted and
        // the list unchanged.
        if (!ok) {
            return;
        }
        event->acceptProposedAction();
        // The drop position is in this widget's coordinates, the same ones the row geometries use
        // that reasonDropOffset compares it with.
        view_.dropReasons({static_cast<std::size_t>(offset)}, view_.reasonDropOffset(event->position().toPoint().y()));
    }

private:
    SettingsView& view_;
};

// One time-stamp authority: its name, terms, transport and credential, and the credential entry.
class AuthorityBlock final : public QWidget {
public:
    // Builds only as much as the authority's credential calls for: a description, then a state
    // line, then the buttons and the entry fields. Pointers to parts that are not built stay null,
    // and refresh tests them to know where to stop.
    AuthorityBlock(SettingsForm& form, TimestampAuthorityOption authority, QWidget* parent)
        : QWidget(parent), form_(form), authority_(std::move(authority)) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 4, 0, 4);
        layout->setSpacing(4);
        auto* top = row(layout);
        auto* name = outsideTextLabel(authority_.operatorName, this);
        name->setForegroundRole(QPalette::PlaceholderText);
        top->addWidget(name, 1);
        if (authority_.termsUrl) {
            auto* terms = new TextButton(toQString(uiText("Terms")), this);
            terms->setFlat(true);
            setFontRole(*terms, FontRole::caption);
            connect(terms, &QPushButton::clicked, this, [url = *authority_.termsUrl] { QDesktopServices::openUrl(QUrl(toQString(url))); });
            top->addWidget(terms);
        }
        layout->addWidget(caption(SettingsForm::authorityDescription(authority_), this));
        // Without a credential there is no state to report: `state_` stays null and refresh
        // returns at once.
        if (authority_.credential == TimestampCredentialRequirement::none) {
            return;
        }
        state_ = new NoticeLabel("key.slash", this);
        layout->addWidget(state_);
        // A credential that is no user name and password is only reported on. `buttons_` stays
        // null, which ends refresh after the state line.
        if (authority_.credential != TimestampCredentialRequirement::basic) {
            return;
        }
        buttons_ = new QWidget(this);
        auto* buttonRow = new QHBoxLayout(buttons_);
        buttonRow->setContentsMargins(0, 0, 0, 0);
        // Made without a text, because refresh words it by whether a password is already stored.
        enter_ = new TextButton(buttons_);
        remove_ = new TextButton(toQString(uiText("Remove the password")), buttons_);
        buttonRow->addWidget(enter_);
        buttonRow->addWidget(remove_);
        buttonRow->addStretch();
        layout->addWidget(buttons_);
        connect(enter_, &QPushButton::clicked, this, [this] { form_.beginCredentialEntry(authority_.identifier); });
        connect(remove_, &QPushButton::clicked, this, [this] { form_.removeCredential(authority_.identifier); });

        // The fields and their buttons share one container, so refresh can swap the whole entry
        // with the row of buttons above it.
        entry_ = new QWidget(this);
        auto* entry = new QVBoxLayout(entry_);
        entry->setContentsMargins(0, 0, 0, 0);
        entry->setSpacing(4);
        username_ = new QLineEdit(entry_);
        username_->setPlaceholderText(toQString(uiText("User name")));
        app::setAccessibleName(*username_, uiText("User name"));
        password_ = new QLineEdit(entry_);
        password_->setEchoMode(QLineEdit::Password);
        password_->setPlaceholderText(toQString(uiText("Password")));
        app::setAccessibleName(*password_, uiText("Password"));
        entry->addWidget(username_);
        entry->addWidget(password_);
        auto* entryButtons = row(entry);
        store_ = new TextButton(toQString(uiText("Store in the keyring")), entry_);
        auto* cancel = new TextButton(toQString(uiText("Cancel")), entry_);
        entryButtons->addWidget(store_);
        entryButtons->addWidget(cancel);
        entryButtons->addStretch();
        entry->addWidget(caption(uiText("Tesk keeps this in your desktop keyring, on this computer only, and sends it to this authority alone."), entry_));
        layout->addWidget(entry_);
        // textEdited is sent for the user's typing and not for setText, so when refresh writes
        // into these fields the text does not go round to the form again.
        connect(username_, &QLineEdit::textEdited, this, [this](const QString& text) { form_.credentialUsername.set(text.toStdString()); });
        connect(password_, &QLineEdit::textEdited, this, [this](const QString& text) { form_.credentialPassword.set(text.toStdString()); });
        connect(password_, &QLineEdit::returnPressed, this, [this] { form_.storeEnteredCredential(authority_.identifier); });
        connect(store_, &QPushButton::clicked, this, [this] { form_.storeEnteredCredential(authority_.identifier); });
        connect(cancel, &QPushButton::clicked, this, [this] { form_.cancelCredentialEntry(); });
    }

    // Sets the block from the form: the state line first, then whether the buttons or the entry
    // show, then the fields. It is called for the blocks from refreshAuthorities and changes
    // nothing in the form.
    void refresh() {
        if (!state_) {
            return;
        }
        const auto state = form_.credentialState(authority_.identifier);
        const bool stored = state.kind == TimestampCredentialsModel::State::Case::stored;
        state_->setText(form_.credentials.stateText(authority_.identifier));
        state_->setSymbol(stored ? "key.fill" : "key.slash", !stored);
        if (!buttons_) {
            return;
        }
        // The form names a single authority for the entry, so beginning one in this block closes
        // an entry that was open in another.
        const bool entering = form_.enteringCredentialFor.get() == authority_.identifier;
        buttons_->setVisible(!entering);
        entry_->setVisible(entering);
        enter_->setText(toQString(stored ? uiText("Replace the password…") : uiText("Enter a user name and password…")));
        remove_->setEnabled(stored);
        // The fields show only what is typed in this entry; the password is never read back.
        const QString username = entering ? toQString(*form_.credentialUsername) : QString();
        const QString password = entering ? toQString(*form_.credentialPassword) : QString();
        // Written only when it differs: setText moves the cursor to the end, which would disturb
        // someone typing in the middle of the name.
        if (username_->text() != username) {
            username_->setText(username);
        }
        if (password_->text() != password) {
            password_->setText(password);
        }
        // Both parts are needed: a user name without a password leaves the button greyed.
        store_->setEnabled(!form_.credentialUsername->empty() && !form_.credentialPassword->empty());
    }

    const TimestampAuthorityOption& authority() const { return authority_; }

private:
    SettingsForm& form_;
    TimestampAuthorityOption authority_;
    NoticeLabel* state_ = nullptr;
    QWidget* buttons_ = nullptr;
    QPushButton* enter_ = nullptr;
    QPushButton* remove_ = nullptr;
    QWidget* entry_ = nullptr;
    QLineEdit* username_ = nullptr;
    QLineEdit* password_ = nullptr;
    QPushButton* store_ = nullptr;
};

std::optional<std::filesystem::path> SettingsView::choosePictureFile(QWidget* parent) {
    // In the pictures folder (else the home folder), never where Qt's dialogs remember; the
    // folder's place is read from the user's settings and the dialog looks at it, both off the
    // main thread.
    beginReadingFileDialogState();
    const std::filesystem::path pictures = standardPlaceInTime(StandardPlace::pictures);
    const ProgramFileDialog made(parent, toQString(uiText("Choose a signature picture")), {pictures});
    QFileDialog& dialog = made.dialog();
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(pngPicturesFilter());
    // Cancelling and accepting with nothing selected both come back as no path. With ExistingFile
    // the dialog gives one file, so the first entry is the whole selection.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

// The sections are built before the observers are connected and the first refresh runs, because
// refresh reaches into the widgets of every section. The chooser is passed in, so where the
// picture's path comes from is up to whoever makes the view.
SettingsView::SettingsView(SettingsForm& form, PictureChooser chooser, QWidget* parent)
    : QWidget(parent), form_(form), chooser_(std::move(chooser)) {
    setObjectName("tesk-settings");
    setWindowTitle(toQString(uiText("Tesk Settings")));
    setFixedWidth(formWidth);
    setMinimumHeight(leastHeight);
    resize(formWidth, formHeight);
    closeWindowWithKeys(*this);
    // A window and no dialog: Return presses the button that holds the keyboard, as Space does.
    takeReturnAsInDialogs(*this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    // A stop of its own only while the form is locked and holds no control that takes the focus.
    scroll->setAccessibleName(windowTitle());
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* page = new QWidget(scroll);
    scroll->setWidget(page);
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(16, 12, 16, 16);

    // The notice is a sibling of `content_` and not part of it, so it is not greyed when refresh
    // disables the content.
    auto* notice = new NoticeLabel("lock.fill", page);
    notice->setObjectName("signing-lock");
    lockNotice_ = notice;
    pageLayout->addWidget(lockNotice_);

    content_ = new QWidget(page);
    {
        // Secondary text is in the placeholder colour, which Fusion leaves dark when disabled: the
        // locked form's captions would stand out darker than its greyed controls.
        QPalette colours = content_->palette();
        // Takes the disabled text colour for disabled placeholder text, so captions and controls
        // grey alike.
        colours.setColor(QPalette::Disabled, QPalette::PlaceholderText, colours.color(QPalette::Disabled, QPalette::WindowText));
        content_->setPalette(colours);
    }
    auto* layout = new QVBoxLayout(content_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    pageLayout->addWidget(content_);
    pageLayout->addStretch();

    buildSignatures(layout);
    buildReasons(layout);
    buildAuthorities(layout);
    buildLanguage(layout);
    buildTrust(layout);
    buildReset(layout);

    // The five sources share one handler, so a change in any of them sets the whole view again.
    // The subscriptions capture `this` and are therefore held in a member of the view.
    const auto follow = [this] { refresh(); };
    subscriptions_.push_back(form_.group.observe(follow));
    subscriptions_.push_back(form_.settings.group.observe(follow));
    subscriptions_.push_back(form_.credentials.group.observe(follow));
    subscriptions_.push_back(form_.model.observeSettingsLock(follow));
    subscriptions_.push_back(form_.model.observeState(follow));
    // The builders leave several texts, the choices in both boxes, the reason rows and the trust
    // rows empty; this first pass fills them.
    refresh();
}

SettingsView::~SettingsView() = default;

void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous show event comes from the window system, for instance when a minimised window
    // returns. Only a show asked for by the program prepares the form.
    if (!event->spontaneous()) {
        form_.prepare();
    }
}

void SettingsView::buildSignatures(QVBoxLayout* into) {
    QGroupBox* box = section(uiText("Signatures"), into, content_);
    QVBoxLayout* layout = layoutOf(box);
    visible_ = new QCheckBox(toQString(uiText("New signatures are visible on the page")), box);
    // toggled is sent for setChecked as well as for a click, which is why refreshSignatures blocks
    // the box's signals while setting it.
    connect(visible_, &QCheckBox::toggled, this, [this](bool on) { form_.setDefaultSignatureVisible(on); });
    layout->addWidget(visible_);
    visibleUnsaved_ = new NoticeLabel("exclamationmark.circle", box);
    visibleUnsaved_->setObjectName("visible-unsaved");
    layout->addWidget(visibleUnsaved_);

    // The picture's controls share one container so that refreshSignatures can hide them together
    // when the form has no picture model.
    pictureBlock_ = new QWidget(box);
    auto* picture = new QVBoxLayout(pictureBlock_);
    picture->setContentsMargins(0, 0, 0, 0);
    picture->setSpacing(6);
    picture->addWidget(new QLabel(toQString(uiText("Signature picture")), pictureBlock_));
    preview_ = new QLabel(pictureBlock_);
    preview_->setObjectName("signature-preview");
    preview_->setStyleSheet("QLabel#signature-preview { border: 1px solid rgba(128,128,128,0.3); }");
    app::setAccessibleName(*preview_, uiText("Your signature picture, as Tesk will draw it"));
    picture->addWidget(preview_, 0, Qt::AlignLeft);
    pictureSize_ = caption({}, pictureBlock_);
    picture->addWidget(pictureSize_);
    noPicture_ = caption(uiText("No picture. A visible signature shows its text only."), pictureBlock_);
    picture->addWidget(noPicture_);
    auto* buttons = row(picture);
    choosePicture_ = new TextButton(pictureBlock_);
    removePicture_ = new TextButton(toQString(uiText("Remove the picture")), pictureBlock_);
    buttons->addWidget(choosePicture_);
    buttons->addWidget(removePicture_);
    buttons->addStretch();
    // The chooser's answer is handed on as it comes, so a cancelled dialog reaches the form as an
    // absent path.
    connect(choosePicture_, &QPushButton::clicked, this, [this] { form_.chooseSignaturePicture(chooser_(this)); });
    connect(removePicture_, &QPushButton::clicked, this, [this] { form_.removeSignaturePicture(); });
    pictureRefusal_ = new NoticeLabel("exclamationmark.circle", pictureBlock_);
    picture->addWidget(pictureRefusal_);
    picture->addWidget(caption(uiText("Tesk keeps its own flattened copy. Your file is read once and never changed."), pictureBlock_));
    layout->addWidget(pictureBlock_);
}

void SettingsView::buildReasons(QVBoxLayout* into) {
    QGroupBox* box = section(uiText("Reasons offered"), into, content_);
    QVBoxLayout* layout = layoutOf(box);
    noReasons_ = caption(uiText("No reasons. A signature can still be given one by typing it."), box);
    layout->addWidget(noReasons_);
    // The list starts empty. refreshReasons puts the rows in, and the list gets this view to
    // report its drops to.
    reasonList_ = new ReasonList(*this, box);
    layout->addWidget(reasonList_);
    // One container for field and button, so a full list greys both together.
    addRow_ = new QWidget(box);
    auto* add = new QHBoxLayout(addRow_);
    add->setContentsMargins(0, 0, 0, 0);
    newReason_ = new QLineEdit(addRow_);
    newReason_->setPlaceholderText(toQString(uiText("Add a reason")));
    app::setAccessibleName(*newReason_, uiText("Add a reason"));
    addReason_ = new TextButton(toQString(uiText("Add")), addRow_);
    add->addWidget(newReason_, 1);
    add->addWidget(addReason_);
    layout->addWidget(addRow_);
    connect(newReason_, &QLineEdit::textEdited, this, [this](const QString& text) { form_.newReason.set(text.toStdString()); });
    connect(newReason_, &QLineEdit::returnPressed, this, [this] { form_.addReason(); });
    connect(addReason_, &QPushButton::clicked, this, [this] { form_.addReason(); });
    reasonListFull_ = caption(SettingsForm::reasonListFullText(), box);
    layout->addWidget(reasonListFull_);
    reasonRefusal_ = new NoticeLabel("exclamationmark.circle", box);
    layout->addWidget(reasonRefusal_);
    restoreReasons_ = new TextButton(toQString(uiText("Restore the shipped reasons")), box);
    connect(restoreReasons_, &QPushButton::clicked, this, [this] { form_.requestRestoreShippedReasons(); });
    auto* restoreRow = row(layout);
    restoreRow->addWidget(restoreReasons_);
    restoreRow->addStretch();
}

void SettingsView::buildAuthorities(QVBoxLayout* into) {
    QGroupBox* box = section(uiText("Time-stamp authority"), into, content_);
    QVBoxLayout* layout = layoutOf(box);
    auto* picker = row(layout);
    auto* title = new QLabel(toQString(uiText("Ask by default")), box);
    defaultAuthority_ = new QComboBox(box);
    title->setBuddy(defaultAuthority_);
    picker->addWidget(title);
    picker->addWidget(defaultAuthority_, 1);
    // activated is sent only for a choice the user makes, not for setCurrentIndex. The index
    // counts into `authorityChoices_`, whose entry 0 is the absent identifier behind "None", so
    // index 2 is the second authority.
    connect(defaultAuthority_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && static_cast<std::size_t>(index) < authorityChoices_.size()) {
            form_.setDefaultAuthoritySelection(authorityChoices_[static_cast<std::size_t>(index)]);
        }
        refreshAuthorities(); // a refused choice goes back to the stored one
    });
    authorityUnsaved_ = new NoticeLabel("exclamationmark.circle", box);
    authorityUnsaved_->setObjectName("authority-unsaved");
    layout->addWidget(authorityUnsaved_);
    authorityObstacle_ = new NoticeLabel("clock.badge.exclamationmark", box);
    layout->addWidget(authorityObstacle_);
    noAuthorities_ = caption(uiText("No time-stamp authorities in this build."), box);
    layout->addWidget(noAuthorities_);
    // The blocks are made once, from the authorities given at this moment. Later refreshes update
    // the existing blocks and add none.
    for (const auto& authority : form_.credentials.authorities()) {
        auto* line = new QFrame(box);
        line->setFrameShape(QFrame::HLine);
        line->setForegroundRole(QPalette::Mid);
        layout->addWidget(line);
        authorityBlocks_.push_back(new AuthorityBlock(form_, authority, box));
        layout->addWidget(authorityBlocks_.back());
    }
    credentialRefusal_ = new NoticeLabel("exclamationmark.circle", box);
    layout->addWidget(credentialRefusal_);
}

void SettingsView::buildLanguage(QVBoxLayout* into) {
    QGroupBox* box = section(uiText("Language"), into, content_);
    QVBoxLayout* layout = layoutOf(box);
    auto* picker = row(layout);
    auto* title = new QLabel(toQString(uiText("Show Tesk in")), box);
    language_ = new QComboBox(box);
    title->setBuddy(language_);
    picker->addWidget(title);
    picker->addWidget(language_, 1);
    connect(language_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && static_cast<std::size_t>(index) < languageChoices_.size()) {
            const auto& code = languageChoices_[static_cast<std::size_t>(index)];
            // An absent code is entry 0 and means following the system. The choice is only stored
            // here; refreshLanguage then tells whether a relaunch is needed for it to show.
            form_.settings.setLanguage(code ? TeskLanguage::fixed(*code) : TeskLanguage::system());
        }
    });
    languageNeedsRelaunch_ = new NoticeLabel("arrow.clockwise.circle", box);
    languageNeedsRelaunch_->setText(uiText("Tesk is still in the language it started in."));
    layout->addWidget(languageNeedsRelaunch_);
    languageNextStart_ = caption(uiText("Tesk changes language when it next starts."), box);
    layout->addWidget(languageNextStart_);
    auto* relaunch = new TextButton(toQString(uiText("Relaunch Tesk")), box);
    // The click only asks. The relaunch itself runs from the confirmation that
    // presentConfirmations opens.
    connect(relaunch, &QPushButton::clicked, this, [this] { form_.requestRelaunch(); });
    auto* relaunchRow = row(layout);
    relaunchRow->addWidget(relaunch);
    relaunchRow->addStretch();
    layout->addWidget(caption(uiText("Without a choice here Tesk follows the language of your desktop session."), box));
}

void SettingsView::buildTrust(QVBoxLayout* into) {
    QGroupBox* box = section(uiText("Trust data"), into, content_);
    // Only the layout is kept: refreshTrust empties and refills it when the artifacts change.
    trustRows_ = layoutOf(box);
}

void SettingsView::buildReset(QVBoxLayout* into) {
    auto* box = new QGroupBox(content_);
    into->addWidget(box);
    auto* layout = new QVBoxLayout(box);
    reset_ = new TextButton(toQString(uiText("Reset settings…")), box);
    // The click only raises a flag in the form; presentConfirmations opens the question when it
    // finds the flag set.
    connect(reset_, &QPushButton::clicked, this, [this] { form_.showsResetConfirmation.set(true); });
    auto* resetRow = row(layout);
    resetRow->addWidget(reset_);
    resetRow->addStretch();
    resetCaption_ = caption({}, box);
    layout->addWidget(resetCaption_);
}

void SettingsView::dropReasons(const std::vector<std::size_t>& offsets, std::size_t destination) {
    // The set sorts the offsets and drops repeats, so 2, 2, 0 arrives as 0, 2.
    form_.moveReasons(std::set<std::size_t>(offsets.begin(), offsets.end()), destination);
}

std::size_t SettingsView::reasonDropOffset(int y) const {
    // How many rows lie above the drop point.
    std::size_t destination = 0;
    // The map is ordered by the reasons' text and not by their place on screen, so the rows are
    // counted to the end instead of stopping at the first one below. With row centres at 11, 39
    // and 67, a drop at 50 gives 2, the gap between the second and third row.
    for (const auto& [text, reasonRow] : reasonRows_) {
        if (reasonRow->geometry().center().y() < y) {
            ++destination;
        }
    }
    return destination;
}

// Sets the view from the form, whatever has changed. It can run often and from inside a control's
// own signal, so the steps below must bear being repeated and must not delete a widget that may be
// sending. The confirmations come last, when the sections behind them are up to date.
void SettingsView::refresh() {
    const bool locked = form_.isLocked();
    // The text changes only while there is a notice; otherwise the old one stays in the label,
    // which is hidden when the form is not locked.
    if (const auto notice = form_.lockNotice(); notice && lockNotice_->text().toStdString() != *notice) {
        lockNotice_->setText(*notice);
    }
    lockNotice_->setVisible(locked);
    content_->setEnabled(!locked);
    followPictureModel();
    refreshSignatures();
    refreshReasons();
    refreshAuthorities();
    refreshLanguage();
    refreshTrust();
    refreshReset();
    presentConfirmations();
}

// The form can exchange its picture model, so the subscription has to move along with it.
// Comparing pointers first avoids subscribing again at every refresh, and without a model an empty
// subscription replaces the former one. A change in the model itself refreshes just the signatures
// section.
void SettingsView::followPictureModel() {
    SignatureImageSettingsModel* model = form_.signatureImage.get().get();
    if (model != followedPicture_) {
        followedPicture_ = model;
        pictureSubscription_ = model ? model->group.observe([this] { refreshSignatures(); }) : Subscription();
    }
}

void SettingsView::refreshSignatures() {
    {
        // Without the blocker, setting the box would send toggled and hand the stored value back
        // to the form as if the user had chosen it.
        const QSignalBlocker blocker(visible_);
        visible_->setChecked(form_.settings.defaultSignatureVisible());
    }
    const auto visibleUnsaved = form_.unsavedMessage(TeskSettings::Key::defaultSignatureVisible);
    visibleUnsaved_->setVisible(visibleUnsaved.has_value());
    visibleUnsaved_->setText(visibleUnsaved.value_or(""));
    SignatureImageSettingsModel* model = form_.signatureImage.get().get();
    pictureBlock_->setVisible(model != nullptr);
    // What follows reads the model, so with the block hidden there is nothing more to set.
    if (!model) {
        return;
    }
    const auto& picture = model->picture.get();
    // Drawn again only for another picture: every key typed anywhere in the window comes here.
    if (picture != previewed_) {
        previewed_ = picture;
        // Cleared before the attempt, so an absent picture, or one that yields no pixels, leaves
        // the preview hidden. As `previewed_` is already updated, the attempt is not repeated at
        // the next refresh.
        hasPreview_ = false;
        if (const auto pixels = picture ? SignatureImageSettingsModel::previewPixels(*picture) : std::nullopt) {
            const auto width = static_cast<int>(picture->image().width());
            const auto height = static_cast<int>(picture->image().height());
            // The rows are tightly packed at four bytes a pixel, hence width * 4. The image
            // borrows the buffer without copying it, and the buffer lives only to the end of this
            // block, so the pixmap has to be made inside it.
            const QImage image(pixels->data(), width, height, width * 4, QImage::Format_RGBA8888_Premultiplied);
            // The picture is fitted into 240 × 80 with its proportions kept: 600 × 100 becomes 240
            // × 40, its width being the tighter limit. A small one is enlarged, 60 × 20 to the
            // full 240 × 80.
            const QPixmap scaled = QPixmap::fromImage(image.scaled(240, 80, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            preview_->setPixmap(scaled);
            // The two extra pixels make room for the one-pixel border on either side.
            preview_->setFixedSize(scaled.size() + QSize(2, 2));
            hasPreview_ = true;
        }
    }
    const bool pixels = hasPreview_;
    preview_->setVisible(pixels);
    const auto size = model->pictureSizeText();
    pictureSize_->setText(toQString(size.value_or("")));
    pictureSize_->setVisible(pixels && size);
    noPicture_->setVisible(!pixels);
    choosePicture_->setText(toQString(picture ? uiText("Choose another picture…") : uiText("Choose a PNG…")));
    removePicture_->setEnabled(picture.has_value());
    pictureRefusal_->setVisible(model->refusal->has_value());
    pictureRefusal_->setText(model->refusal->value_or(""));
}

// Matches rows to reasons by text, so a row whose reason remains keeps its widget, and with it the
// focus and the cursor. Rows that are matched move from `reasonRows_` to `kept`, and whatever is
// left over has lost its reason. From rows A, B, C and the list C, A, D, the rows C and A are
// reused, D is made and B is retired.
void SettingsView::refreshReasons() {
    const auto reasons = form_.reasons();
    std::map<std::string, ReasonRow*> kept;
    auto* layout = static_cast<QVBoxLayout*>(reasonList_->layout());
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        ReasonRow* reasonRow = nullptr;
        if (const auto found = reasonRows_.find(reasons[i]); found != reasonRows_.end()) {
            reasonRow = found->second;
            reasonRows_.erase(found);
        } else {
            reasonRow = new ReasonRow(form_, reasons[i], reasonList_);
        }
        // indexOf gives -1 for a new row, so new and moved rows both go in here while a row
        // already in place is not touched. Positions before `i` are final by now, so an insertion
        // shifts only rows still to be placed.
        if (layout->indexOf(reasonRow) != static_cast<int>(i)) {
            layout->removeWidget(reasonRow);
            layout->insertWidget(static_cast<int>(i), reasonRow);
        }
        reasonRow->place(static_cast<std::int64_t>(i), static_cast<std::int64_t>(reasons.size()));
        // A widget added to a parent that is already visible stays hidden until it is shown.
        reasonRow->show();
        kept.emplace(reasons[i], reasonRow);
    }
    // A row whose reason is gone may be the one whose signal runs now: it goes later.
    for (auto& [text, gone] : reasonRows_) {
        // Comes before the hiding, which takes the focus from the row's field. That would commit
        // the old text under an index that may now belong to another reason.
        gone->retire();
        layout->removeWidget(gone);
        gone->hide();
        gone->deleteLater();
    }
    reasonRows_ = std::move(kept);

    const bool full = reasons.size() >= SigningReasonPresetList::maximumCount;
    noReasons_->setVisible(reasons.empty());
    reasonList_->setVisible(!reasons.empty());
    // The form's text is the one that counts, so a field that differs is brought back to it. While
    // the user types the two already agree, and the cursor stays where it is.
    if (newReason_->text().toStdString() != *form_.newReason) {
        newReason_->setText(toQString(*form_.newReason));
    }
    addRow_->setEnabled(!full);
    addReason_->setEnabled(form_.canAddReason());
    reasonListFull_->setVisible(full);
    // One label serves two messages, and a refusal of the latest entry goes before the notice
    // about reasons that could not be saved.
    const auto reasonNotice = form_.reasonRefusal->has_value() ? *form_.reasonRefusal
                                                               : form_.unsavedMessage(TeskSettings::Key::reasonPresets);
    reasonRefusal_->setVisible(reasonNotice.has_value());
    reasonRefusal_->setText(reasonNotice.value_or(""));
    restoreReasons_->setEnabled(form_.canRestoreShippedReasons());
}

void SettingsView::refreshAuthorities() {
    // The absent identifier comes first to match the "None" item, so a position in the box is also
    // the position in `authorityChoices_`.
    std::vector<std::optional<std::string>> choices{std::nullopt};
    const auto selectable = form_.selectableAuthorities();
    for (const auto& authority : selectable) {
        choices.push_back(authority.identifier);
    }
    // Refilled only when the choices differ; clearing the box at every refresh would disturb a
    // list the user has open.
    if (choices != authorityChoices_) {
        const QSignalBlocker blocker(defaultAuthority_);
        defaultAuthority_->clear();
        defaultAuthority_->addItem(toQString(uiTextWithKey("settings.no-default-authority", "None")));
        for (const auto& authority : selectable) {
            defaultAuthority_->addItem(toQString(authority.operatorName));
        }
        authorityChoices_ = std::move(choices);
    }
    {
        const QSignalBlocker blocker(defaultAuthority_);
        const auto stored = form_.defaultAuthoritySelection();
        const auto found = std::find(authorityChoices_.begin(), authorityChoices_.end(), stored);
        // With the choices none, A, B, a stored B selects index 2. A stored authority that is not
        // among the choices gives -1, which leaves the box without a selection instead of showing
        // "None".
        defaultAuthority_->setCurrentIndex(found == authorityChoices_.end() ? -1 : static_cast<int>(found - authorityChoices_.begin()));
    }
    const auto authorityUnsaved = form_.unsavedMessage(TeskSettings::Key::timestampAuthority);
    authorityUnsaved_->setVisible(authorityUnsaved.has_value());
    authorityUnsaved_->setText(authorityUnsaved.value_or(""));
    const auto obstacle = form_.defaultAuthorityObstacleText();
    authorityObstacle_->setVisible(obstacle.has_value());
    authorityObstacle_->setText(obstacle.value_or(""));
    noAuthorities_->setVisible(form_.credentials.authorities().empty());
    for (AuthorityBlock* block : authorityBlocks_) {
        block->refresh();
    }
    const auto& refusal = form_.credentials.refusal.get();
    credentialRefusal_->setVisible(refusal.has_value());
    credentialRefusal_->setText(refusal.value_or(""));
}

void SettingsView::refreshLanguage() {
    std::vector<std::optional<std::string>> choices{std::nullopt};
    for (const auto& code : form_.languageChoices()) {
        choices.push_back(code);
    }
    if (choices != languageChoices_) {
        const QSignalBlocker blocker(language_);
        language_->clear();
        language_->addItem(toQString(uiText("The system language")));
        // Starts at 1 because entry 0 is the system language added above. The entries from 1 on
        // hold a code, so they can be dereferenced.
        for (std::size_t i = 1; i < choices.size(); ++i) {
            language_->addItem(toQString(TeskLanguageStore::languageDisplayName(*choices[i])));
        }
        languageChoices_ = std::move(choices);
    }
    {
        const QSignalBlocker blocker(language_);
        const auto& code = form_.settings.storedLanguage->code();
        const auto found = std::find(languageChoices_.begin(), languageChoices_.end(), code);
        // A stored code that is not offered falls back to the system language at index 0, whereas
        // the authority box would show no selection.
        language_->setCurrentIndex(found == languageChoices_.end() ? 0 : static_cast<int>(found - languageChoices_.begin()));
    }
    const bool needsRelaunch = form_.settings.languageNeedsRelaunch();
    languageNeedsRelaunch_->setVisible(needsRelaunch);
    languageNextStart_->setVisible(!needsRelaunch);
}

void SettingsView::refreshTrust() {
    // The rows are rebuilt only for a different set of artifacts, so text selected in a detail
    // line survives other refreshes.
    if (*form_.artifacts == shownArtifacts_) {
        return;
    }
    shownArtifacts_ = *form_.artifacts;
    // takeAt hands over the item, so both it and its widget have to be deleted here. The rows hold
    // labels without handlers of this view, so they can go at once, unlike the reason rows, which
    // may be in the middle of a signal.
    while (QLayoutItem* item = trustRows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    auto* box = trustRows_->parentWidget();
    for (const auto& artifact : shownArtifacts_) {
        auto* artifactRow = new QWidget(box);
        artifactRow->setObjectName(toQString(artifact.name));
        auto* layout = new QVBoxLayout(artifactRow);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(2);
        auto* line = row(layout);
        line->addWidget(outsideTextLabel(SettingsForm::artifactTitle(artifact), artifactRow), 1);
        if (artifact.supportsQualification) {
            auto* usable = new QLabel(toQString(uiText("Usable")), artifactRow);
            usable->setForegroundRole(QPalette::PlaceholderText);
            line->addWidget(usable);
        } else {
            auto* notUsable = new NoticeLabel("exclamationmark.triangle", artifactRow);
            notUsable->setText(uiText("Not usable"));
            // A notice has the caption size by default; the body size matches the "Usable" label
            // and the title beside it.
            setFontRole(*notUsable->textLabel(), FontRole::body);
            line->addWidget(notUsable);
        }
        auto* detail = outsideTextLabel(SettingsForm::artifactDetailLine(artifact), artifactRow);
        detail->setWordWrap(true);
        setFontRole(*detail, FontRole::monospacedDigits);
        detail->setForegroundRole(QPalette::PlaceholderText);
        detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(detail);
        trustRows_->addWidget(artifactRow);
    }
}

void SettingsView::refreshReset() {
    // The caption speaks of passwords only when one is stored, the same condition under which the
    // confirmation offers to remove them.
    const bool password = form_.hasStoredPassword();
    reset_->setEnabled(form_.canReset());
    resetCaption_->setText(toQString(password ? uiText("The preferences on this screen. Your stored time-stamp passwords go only if you choose that.")
                                              : uiText("Only the preferences on this screen.")));
}

// Turns the form's three confirmation flags into message boxes. A box opens when its flag is set
// and its member is null, so the refreshes that come while it is open do not open a second. The
// handlers of finished clear the member before they act, because acting may refresh the view and
// come back here.
void SettingsView::presentConfirmations() {
    if (form_.isLocked()) {
        // Signing began under an open confirmation: it goes unanswered.
        // Each closes through its own handler, which clears its member (and may refresh).
        if (relaunchDialog_) {
            relaunchDialog_->reject();
        }
        if (resetDialog_) {
            resetDialog_->reject();
        }
        if (restoreReasonsDialog_) {
            restoreReasonsDialog_->reject();
        }
        // Takes care of a flag raised without its box being open, which the handlers above could
        // not lower. Testing first leaves the form alone when no flag is set, and so avoids
        // another refresh.
        if (*form_.showsRelaunchConfirmation || *form_.showsResetConfirmation || *form_.showsRestoreReasonsConfirmation) {
            form_.dismissConfirmations();
        }
        return;
    }
    if (*form_.showsRelaunchConfirmation && !relaunchDialog_) {
        relaunchDialog_ = new QMessageBox(QMessageBox::Warning, toQString(uiText("Relaunch Tesk?")), toQString(uiText("Relaunch Tesk?")),
                                          QMessageBox::NoButton, this);
        relaunchDialog_->setObjectName("relaunch-confirmation");
        relaunchDialog_->setInformativeText(toQString(uiText("The document you have open will be closed. Nothing already signed is affected.")));
        QPushButton* relaunch = relaunchDialog_->addButton(toQString(uiText("Relaunch and close the document")), QMessageBox::DestructiveRole);
        relaunchDialog_->addButton(toQString(uiText("Cancel")), QMessageBox::RejectRole);
        relaunchDialog_->setWindowModality(Qt::WindowModal);
        connect(relaunchDialog_, &QMessageBox::finished, this, [this, relaunch] {
            // Has to be read before the member is cleared below. Closing the box by Escape or by
            // reject counts as no confirmation, since the clicked button is then not this one.
            const bool confirmed = relaunchDialog_->clickedButton() == relaunch;
            relaunchDialog_->setObjectName({}); // gone, though deleted only later
            relaunchDialog_->deleteLater();
            relaunchDialog_ = nullptr;
            // Lowered before the relaunch starts: with the member already null, a refresh that
            // found the flag still set would ask the question again.
            form_.showsRelaunchConfirmation.set(false);
            if (confirmed) {
                form_.relaunch();
            }
        });
        // open returns at once and the answer comes through finished, so the refresh that led here
        // can end while the box is showing.
        relaunchDialog_->open();
    }
    if (*form_.showsRestoreReasonsConfirmation && !restoreReasonsDialog_) {
        const QString question = toQString(uiText("Restore the shipped reasons?"));
        restoreReasonsDialog_ = new QMessageBox(QMessageBox::Warning, question, question, QMessageBox::NoButton, this);
        restoreReasonsDialog_->setObjectName("restore-reasons-confirmation");
        restoreReasonsDialog_->setInformativeText(toQString(form_.restoreReasonsQuestionDetail()));
        QPushButton* restore =
            restoreReasonsDialog_->addButton(toQString(uiText("Remove my reasons and restore")), QMessageBox::DestructiveRole);
        // Cancel is made the default, so pressing Return straight away does not remove the user's
        // reasons.
        restoreReasonsDialog_->setDefaultButton(restoreReasonsDialog_->addButton(toQString(uiText("Cancel")), QMessageBox::RejectRole));
        restoreReasonsDialog_->setWindowModality(Qt::WindowModal);
        connect(restoreReasonsDialog_, &QMessageBox::finished, this, [this, restore] {
            const bool confirmed = restoreReasonsDialog_->clickedButton() == restore;
            restoreReasonsDialog_->setObjectName({});
            restoreReasonsDialog_->deleteLater();
            restoreReasonsDialog_ = nullptr;
            // Only the refusal lowers the flag here; when confirmed, this handler goes straight to
            // restoreShippedReasons.
            if (confirmed) {
                form_.restoreShippedReasons();
            } else {
                form_.showsRestoreReasonsConfirmation.set(false);
            }
        });
        restoreReasonsDialog_->open();
    }
    if (*form_.showsResetConfirmation && !resetDialog_) {
        resetDialog_ = new QMessageBox(QMessageBox::Warning, toQString(uiText("Reset settings?")), toQString(uiText("Reset settings?")),
                                       QMessageBox::NoButton, this);
        resetDialog_->setObjectName("reset-confirmation");
        resetDialog_->setInformativeText(toQString(uiText("The preferences on this screen go back to their defaults.")));
        QPushButton* preferences = resetDialog_->addButton(toQString(uiText("Reset the preferences")), QMessageBox::DestructiveRole);
        // Stays null when no password is stored, and the handler tests for that. A box rejected
        // from code has a null clicked button, which would otherwise equal the absent one and be
        // taken for the choice to remove the passwords.
        QPushButton* passwords = nullptr;
        if (form_.hasStoredPassword()) {
            passwords = resetDialog_->addButton(toQString(uiText("Reset and remove the passwords")), QMessageBox::DestructiveRole);
        }
        resetDialog_->addButton(toQString(uiText("Cancel")), QMessageBox::RejectRole);
        resetDialog_->setWindowModality(Qt::WindowModal);
        connect(resetDialog_, &QMessageBox::finished, this, [this, preferences, passwords] {
            QAbstractButton* clicked = resetDialog_->clickedButton();
            resetDialog_->setObjectName({});
            resetDialog_->deleteLater();
            resetDialog_ = nullptr;
            form_.showsResetConfirmation.set(false);
            if (clicked == preferences) {
                form_.resetScreenPreferences();
            } else if (passwords && clicked == passwords) {
                form_.resetAndRemovePasswords();
            }
        });
        resetDialog_->open();
    }
}

} // namespace tesk::app
