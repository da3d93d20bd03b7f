/*
 * Builds a scrolling diagnostics window for the smart-card model and keeps it in step with that
 * model. The constructor makes the fixed widgets once, section by section, then subscribes to the
 * model's group and runs a first update. Button and combo box handlers change no widget
 * themselves: they pass the request to the model, and the view follows when the group notifies and
 * update() reads the model's values again. Rows whose number or visibility varies go through
 * FormRows, which keeps the full row order while the Qt layout holds just the shown rows. The
 * build steps must come before the first update, because update() writes through the pointers they
 * set.
 */
#include "app/widgets/diagnostics/M0DiagnosticsView.hpp"

#include "app/model/kit/FolderLooks.hpp"
#include "app/model/kit/UiText.hpp"
#include "app/widgets/kit/FileDialogs.hpp"
#include "app/widgets/kit/KeyboardFocus.hpp"
#include "app/widgets/kit/WidgetKit.hpp"

#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

namespace tesk::app {

namespace {

using Op = CardSignatureProbeOperation;
using Obs = M0CardLocalObservation;

const char* flag(bool value) { return value ? "true" : "false"; }

// A value shown verbatim: plain text the user can select and copy.
QLabel* valueLabel(QWidget* parent, std::string_view text = {}) {
    auto* label = outsideTextLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// Writes on a change alone. Updates run over the whole view, so most labels are given the text
// they already have, and those, with whatever the user has selected in them, are left untouched.
void setText(QLabel& label, const std::string& text) {
    const QString value = toQString(text);
    if (label.text() != value) {
        label.setText(value);
    }
}

QGroupBox* section(QVBoxLayout& column, const std::string& title, QWidget* parent) {
    auto* box = new QGroupBox(toQString(title), parent);
    column.addWidget(box);
    return box;
}

// Passing the box to the constructor installs the form as the box's layout, so the box owns it.
// The pointer is good for as long as the box lives, which is what lets FormRows keep a plain
// reference to it.
QFormLayout* formOf(QGroupBox& box) {
    auto* form = new QFormLayout(&box);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    return form;
}

} // namespace

// The rows of one form in their order. A row that is not shown is taken out of the layout rather
// than hidden in it: QFormLayout works out its height for a width from every row it holds, a
// hidden one with the place it had when last shown, and then lays out shown rows with no height.
class FormRows {
public:
    explicit FormRows(QFormLayout& form) : form_(form) {}

    void addRow(const QString& label, QWidget* field) {
        // The label is made by hand, not by QFormLayout's string overload, because the row must
        // keep a pointer to it for taking it out and putting it back. That overload would also
        // have set the buddy, so it is set here.
        auto* name = new QLabel(label, form_.parentWidget());
        name->setBuddy(field);
        insertRow(nullptr, name, field);
    }
    void addRow(QWidget* field) { insertRow(nullptr, nullptr, field); }
    // Before the row of `before`, or at the end without it; `label` null: one widget across.
    void insertRow(QWidget* before, QWidget* label, QWidget* field) {
        // The position is counted in rows_, hidden rows included, so a row can be placed before
        // one that is not shown at the moment. An unknown `before` gives rows_.size() as well,
        // which puts the row at the end.
        const auto at = before != nullptr ? indexOf(before) : rows_.size();
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), Row{label, field, true});
        place(at);
    }
    // Deletes the row's widgets, so the caller must drop its own pointers to them. The field must
    // belong to this form: indexOf answers rows_.size() for a stranger, which is no valid index
    // here.
    void removeRow(QWidget* field) {
        const auto at = indexOf(field);
        const Row row = rows_[at];
        if (row.shown) {
            // QFormLayout::removeRow deletes the label and the field together with the row. This
            // must happen before the erase below, as layoutRow still counts over rows_.
            form_.removeRow(layoutRow(at));
        } else {
            // A hidden row is in no layout, so its widgets are deleted directly. The label is null
            // for a row of one widget across, and deleting null does nothing.
            delete row.label;
            delete row.field;
        }
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    void setRowVisible(QWidget* field, bool shown) {
        const auto at = indexOf(field);
        Row& row = rows_[at];
        // Updates ask for the same state again and again. Without this return, a shown row would
        // be inserted into the layout a second time, and a hidden one would be taken out although
        // layoutRow(at) now names the row after it.
        if (row.shown == shown) {
            return;
        }
        row.shown = shown;
        if (shown) {
            place(at);
            return;
        }
        // takeRow hands back the layout items without deleting the widgets. The items are ours to
        // delete, and deleting an item leaves its widget alive for the next time the row is shown.
        // The label's item is null for a row of one widget across.
        const QFormLayout::TakeRowResult taken = form_.takeRow(layoutRow(at));
        delete taken.labelItem;
        delete taken.fieldItem;
        for (QWidget* widget : {row.label, row.field}) {
            if (widget != nullptr) {
                // The widget still has its parent after leaving the layout, so without hide() it
                // would stay painted at its last place, over the rows that move up.
                widget->hide();
            }
        }
    }

private:
    // One entry per row, shown or not. `field` identifies the row in the calls above, so it must
    // be unique in the form; `label` is null when the field takes the whole width.
    struct Row {
        QWidget* label;
        QWidget* field;
        bool shown;
    };

    std::size_t indexOf(const QWidget* field) const {
        const auto found = std::find_if(rows_.begin(), rows_.end(), [&](const Row& row) { return row.field == field; });
        return static_cast<std::size_t>(found - rows_.begin());
    }
    // The layout's row of rows_[index]: the shown rows before it.
    int layoutRow(std::size_t index) const {
        // Hidden rows have no place in the layout, so they are skipped. With rows A, B, C and B
        // hidden, C has index 2 in rows_ but layout row 1; when B comes back, its index 1 gives
        // layout row 1 and C moves to 2.
        return static_cast<int>(std::count_if(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(index),
                                              [](const Row& row) { return row.shown; }));
    }
    // Puts the row into the layout at the place its index calls for. The row's own `shown` flag
    // does not count towards that place, only those of the rows before it. The show() calls undo
    // the hide() of setRowVisible.
    void place(std::size_t index) {
        const Row& row = rows_[index];
        if (row.label != nullptr) {
            form_.insertRow(layoutRow(index), row.label, row.field);
            row.label->show();
        } else {
            form_.insertRow(layoutRow(index), row.field);
        }
        row.field->show();
    }

    QFormLayout& form_;
    std::vector<Row> rows_;
};

namespace {

QLabel* note(QWidget* parent, const std::string& text) {
    auto* label = valueLabel(parent, text);
    setFontRole(*label, FontRole::caption);
    return label;
}

// Keeps one label per text in `list`, reusing the ones it has.
void syncLabels(std::vector<QLabel*>& labels, QVBoxLayout& list, const std::vector<std::string>& texts, QWidget* parent) {
    // Surplus labels go from the end, and deleting a label also takes it out of the layout. With
    // three labels and one text, the last two are deleted and the first gets the new text, so a
    // label stands for a position and not for a particular entry.
    while (labels.size() > texts.size()) {
        delete labels.back();
        labels.pop_back();
    }
    while (labels.size() < texts.size()) {
        auto* label = valueLabel(parent);
        setFontRole(*label, FontRole::monospacedDigits);
        list.addWidget(label);
        // Shown now, not at the layout's next pass, so the row is there when the model's change is.
        label->show();
        labels.push_back(label);
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        setText(*labels[i], texts[i]);
    }
}

// Keeps one labelled row per entry, appended after the form's fixed rows.
// New rows go before the row of `before`, or at the end without it: in the panel's own form, so
// their values line up with the panel's other values.
void syncFormRows(std::vector<std::pair<QLabel*, QLabel*>>& rows, FormRows& form,
                  const std::vector<std::pair<std::string, std::string>>& entries, QWidget* parent, QWidget* before = nullptr) {
    while (rows.size() > entries.size()) {
        // The value label is the field that names the row. removeRow deletes both labels, so the
        // pair holds dangling pointers until pop_back drops it on the next line.
        form.removeRow(rows.back().second);
        rows.pop_back();
    }
    while (rows.size() < entries.size()) {
        // Names such as "RSASSA-PSS-with-SHA256" stay on one line.
        auto* label = valueLabel(parent);
        label->setWordWrap(false);
        auto* value = valueLabel(parent);
        // Every new row goes directly before the same `before`, hence after the ones added
        // earlier, and the entries keep their order: adding a and then b before the combo box
        // gives a, b, combo box.
        form.insertRow(before, label, value);
        rows.emplace_back(label, value);
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        setText(*rows[i].first, entries[i].first);
        setText(*rows[i].second, entries[i].second);
    }
}

// The switch names each observation without a default case, so a compiler that warns about
// unhandled enumerators can point here when one is added. buildChecklist makes a button for every
// table entry and takes its words from here.
std::string observationButtonText(Obs observation) {
    switch (observation) {
    case Obs::qpinPromptShown: return uiText("Confirm: official QPIN prompt was shown");
    case Obs::noQpinPromptObserved: return uiText("Confirm: no QPIN prompt was observed");
    case Obs::tokenConsentPromptCancelled: return uiText("Confirm observed token-consent cancellation");
    case Obs::qpinPromptCancelled: return uiText("Confirm observed QPIN cancellation");
    case Obs::cardRemovedBeforeSigning: return uiText("Confirm card was removed before signing");
    case Obs::cardRemovedDuringSigning: return uiText("Confirm card was removed during signing");
    }
    return {};
}

} // namespace

// An identity is shown by its place in the list and its redacted facts: the diagnostics show no
// certificate's name, serial number or fingerprint.
struct M0DiagnosticsView::IdentityRow {
    // Parent of the row's other widgets. Deleting the frame deletes them too, so the remaining
    // pointers are plain, non-owning ones.
    QWidget* frame = nullptr;
    QLabel* heading = nullptr;
    QLabel* publicKey = nullptr;
    QLabel* keyUsage = nullptr;
    QLabel* hint = nullptr;
    QPushButton* select = nullptr;
    // A copy that updateIdentities renews on each pass. The click handler of `select` reads it at
    // the time of the click, so it sends the identity shown then, not the one the row was made
    // for.
    TokenIdentityMetadata identity;
};

std::optional<std::filesystem::path> M0DiagnosticsView::choosePdfWithDialog(QWidget* parent) {
    // In the documents folder (else the home folder), never where Qt's dialogs remember; the
    // folder's place is read from the user's settings and the dialog looks at it, both off the
    // main thread.
    beginReadingFileDialogState();
    const std::filesystem::path documents = standardPlaceInTime(StandardPlace::documents);
    const ProgramFileDialog made(parent, toQString(uiText("Select temporary PDF…")), {documents});
    QFileDialog& dialog = made.dialog();
    dialog.setNameFilter(toQString(uiText("PDF documents")) + " (*.pdf *.PDF)");
    dialog.setFileMode(QFileDialog::ExistingFile);
    // An accepted dialog without a file counts as no choice, just as a cancelled one does. It also
    // keeps constFirst() below from being called on an empty list.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return std::filesystem::path(dialog.selectedFiles().constFirst().toStdString());
}

// An empty chooser is replaced by the built-in dialog, so choosePdf_ can be called later without a
// test.
M0DiagnosticsView::M0DiagnosticsView(M0DiagnosticsModel& model, PdfChooser choosePdf, QWidget* parent)
    : QScrollArea(parent), model_(model), choosePdf_(choosePdf ? std::move(choosePdf) : PdfChooser(choosePdfWithDialog)) {
    setObjectName("m0-diagnostics");
    setWindowTitle(toQString(uiText("Tesk Diagnostics")));
    setMinimumSize(minimumWidth, minimumHeight);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    buildVersions(*column);
    buildCapabilities(*column);
    buildPdfProbe(*column);
    buildIdentities(*column);
    buildProbePanel(*column);
    buildChecklist(*column);
    column->addStretch();
    // The scroll area takes ownership of the content widget, and with it of the whole column built
    // above.
    setWidget(content);
    // A window of buttons and no dialog: Return presses the button that holds the keyboard.
    takeReturnAsInDialogs(*this);
    // The callback captures this, so the subscription is kept as a member and must not outlive the
    // view. The direct call that follows fills the widgets from the model's present state without
    // waiting for a change.
    subscription_ = model_.group.observe([this] { update(); });
    update();
    // The keys of the document window: Ctrl+Q quits, Ctrl+W closes the window.
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    // WindowShortcut lets the keys work wherever the keyboard focus is inside this window, not
    // just on the scroll area itself. Without an onQuit handler, Ctrl+Q does the same as Ctrl+W
    // and closes the window.
    quit->setContext(Qt::WindowShortcut);
    connect(quit, &QShortcut::activated, this, [this] {
        if (onQuit) {
            onQuit();
        } else {
            close();
        }
    });
    auto* closing = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), this);
    closing->setContext(Qt::WindowShortcut);
    connect(closing, &QShortcut::activated, this, [this] { close(); });
}

// Defined here and not in the header because IdentityRow and FormRows are complete types only in
// this file, and a unique_ptr needs the complete type to delete what it holds.
M0DiagnosticsView::~M0DiagnosticsView() = default;

// The model observes while the view is on screen: showing starts it and hideEvent stops it. A view
// can be shown and hidden many times, so starts and stops come in repeated pairs over its life.
void M0DiagnosticsView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    model_.startObserving();
}

void M0DiagnosticsView::hideEvent(QHideEvent* event) {
    QScrollArea::hideEvent(event);
    model_.stopObserving();
}

// These values are read once, at construction, and no pointer to the labels is kept, so update()
// never touches them. A plain QFormLayout will do here and in the capabilities section, as none of
// their rows is hidden later.
void M0DiagnosticsView::buildVersions(QVBoxLayout& column) {
    auto* box = section(column, uiText("Versions"), this);
    auto* form = formOf(*box);
    const AppCapabilitySnapshot& capabilities = model_.capabilities();
    const M0VersionFacts& versions = model_.versions();
    form->addRow(toQString(uiText("Operating system")), valueLabel(box, capabilities.operatingSystemVersion));
    form->addRow(toQString(uiText("Tesk")), valueLabel(box, capabilities.appVersion));
    form->addRow(toQString(uiText("Qt")), valueLabel(box, versions.qtVersion));
    form->addRow(toQString(uiText("OpenSSL")), valueLabel(box, versions.openSslVersion));
    form->addRow(toQString(uiText("PKCS#11 module")), valueLabel(box, versions.pkcs11ModulePath));
    form->addRow(toQString(uiText("Module version")), valueLabel(box, versions.pkcs11ModuleVersion));
    form->addRow(toQString(uiText("Library description")), valueLabel(box, versions.pkcs11LibraryDescription));
}

void M0DiagnosticsView::buildCapabilities(QVBoxLayout& column) {
    auto* box = section(column, uiText("Effective capabilities"), this);
    auto* form = formOf(*box);
    form->addRow(note(box, uiText("Fixed for this unsandboxed Linux build, not queried from the system: Tesk reaches the "
                                  "card through PKCS#11 and every file and network the user can reach.")));
    const AppCapabilitySnapshot& capabilities = model_.capabilities();
    form->addRow(QStringLiteral("Sandbox (Flatpak or Snap)"), valueLabel(box, flag(capabilities.isSandboxed)));
    form->addRow(QStringLiteral("Smart-card access"), valueLabel(box, flag(capabilities.hasSmartCardAccess)));
    form->addRow(QStringLiteral("Read and write chosen files"), valueLabel(box, flag(capabilities.hasUserSelectedReadWrite)));
    form->addRow(QStringLiteral("Outbound network"), valueLabel(box, flag(capabilities.hasOutboundNetworkAccess)));
}

void M0DiagnosticsView::buildPdfProbe(QVBoxLayout& column) {
    auto* box = section(column, uiText("Selected PDF probe"), this);
    auto* form = formOf(*box);
    readable_ = valueLabel(box);
    writable_ = valueLabel(box);
    form->addRow(QStringLiteral("Readable"), readable_);
    form->addRow(QStringLiteral("Writable"), writable_);
    auto* select = new TextButton(toQString(uiText("Select temporary PDF…")), box);
    select->setObjectName("select-pdf");
    connect(select, &QPushButton::clicked, this, [this] {
        // The chooser gives no path when the user cancels, and that is reported to the model too,
        // so the model hears of either result. The Readable and Writable values change in
        // update(), not here.
        if (const auto path = choosePdf_(this)) {
            model_.probeSelectedPdf(*path);
        } else {
            model_.selectedPdfChoiceFailed();
        }
    });
    form->addRow(select);
}

void M0DiagnosticsView::buildIdentities(QVBoxLayout& column) {
    auto* box = section(column, uiText("Token identities"), this);
    identityForm_ = std::make_unique<FormRows>(*formOf(*box));
    identityCount_ = valueLabel(box);
    lifecycleReason_ = valueLabel(box);
    lifecycleSequence_ = valueLabel(box);
    matched_ = valueLabel(box);
    identityError_ = valueLabel(box);
    identityForm_->addRow(toQString(uiText("Current usable token identities")), identityCount_);
    identityForm_->addRow(toQString(uiText("Latest lifecycle refresh")), lifecycleReason_);
    identityForm_->addRow(toQString(uiText("Lifecycle refresh sequence")), lifecycleSequence_);
    identityForm_->addRow(QStringLiteral("Metadata matched previous enumeration"), matched_);
    identityForm_->addRow(identityError_);
    auto* refresh = new TextButton(toQString(uiText("Refresh token identities")), box);
    refresh->setObjectName("refresh-identities");
    connect(refresh, &QPushButton::clicked, this, [this] { model_.refreshTokenIdentities(); });
    identityForm_->addRow(refresh);
    // The identities share a single form row: a container widget with its own column, into which
    // updateIdentities puts one frame for each identity.
    auto* list = new QWidget(box);
    identityList_ = new QVBoxLayout(list);
    identityList_->setContentsMargins(0, 0, 0, 0);
    identityList_->setSpacing(12);
    identityForm_->addRow(list);
}

// The order of the addRow calls is the order on screen, and two groups of rows join later. The
// capability rows are inserted before algorithm_, so they stand under the key profile, and the
// verified results are appended after the second approval button.
void M0DiagnosticsView::buildProbePanel(QVBoxLayout& column) {
    auto* box = section(column, uiText("Non-document card signature probe"), this);
    box->setObjectName("card-probe");
    probeForm_ = std::make_unique<FormRows>(*formOf(*box));
    probeForm_->addRow(note(box, "This probe signs exactly two fixed-format DER test blobs. It never signs a PDF or document. "
                                 "Each blob requires a separate approval."));
    probeForm_->addRow(note(box, "Tesk never stores a QPIN. If the card asks for one, enter it only in the PIN dialog "
                                 "(pinentry) or in the card middleware's own dialog."));
    probeStatus_ = valueLabel(box);
    probeStatus_->setObjectName("probe-status");
    probeForm_->addRow(toQString(uiText("Status")), probeStatus_);
    probeError_ = valueLabel(box);
    probeError_->setObjectName("probe-error");
    probeForm_->addRow(probeError_);
    inspect_ = new TextButton(toQString(uiText("Inspect allowlisted algorithms (no signing)")), box);
    inspect_->setObjectName("inspect-algorithms");
    connect(inspect_, &QPushButton::clicked, this, [this] { model_.inspectProbeAlgorithms(); });
    probeForm_->addRow(inspect_);
    selectHint_ = valueLabel(box, uiText("Select a content-commitment identity above."));
    probeForm_->addRow(selectHint_);
    keyProfile_ = valueLabel(box);
    probeForm_->addRow(toQString(uiText("Redacted key profile")), keyProfile_);
    algorithm_ = new QComboBox(box);
    algorithm_->setObjectName("probe-algorithm");
    // QComboBox sends `activated` when the user picks an item, not when setCurrentIndex is called.
    // updateProbePanel can therefore set the index from the model without the choice being sent
    // back to it.
    connect(algorithm_, &QComboBox::activated, this, [this](int index) {
        // The first item, "Choose explicitly", carries no data. Picking it gives an invalid
        // QVariant and so clears the model's selection; the other items carry the algorithm's enum
        // value as an int.
        const QVariant data = algorithm_->itemData(index);
        model_.selectProbeAlgorithm(data.isValid() ? std::optional(static_cast<CardProbeSignatureAlgorithm>(data.toInt()))
                                                   : std::nullopt);
    });
    probeForm_->addRow(toQString(uiText("Exact algorithm (no automatic fallback)")), algorithm_);
    prepareProbe_ = new TextButton(toQString(uiText("Prepare two fresh DER test blobs")), box);
    prepareProbe_->setObjectName("prepare-probe");
    connect(prepareProbe_, &QPushButton::clicked, this, [this] { model_.prepareProbeRun(); });
    probeForm_->addRow(prepareProbe_);
    testLabel_ = valueLabel(box);
    nonceLength_ = valueLabel(box);
    blobLengths_ = valueLabel(box);
    runAlgorithm_ = valueLabel(box);
    probeForm_->addRow(toQString(uiText("Visible test label")), testLabel_);
    probeForm_->addRow(toQString(uiText("Random run nonce length")), nonceLength_);
    probeForm_->addRow(toQString(uiText("Test blob lengths")), blobLengths_);
    probeForm_->addRow(toQString(uiText("Exact algorithm")), runAlgorithm_);
    approveFirst_ = new TextButton(toQString(uiText("Approve test blob 1 and open official card dialog")), box);
    approveFirst_->setObjectName("approve-blob-1");
    connect(approveFirst_, &QPushButton::clicked, this, [this] { model_.approveProbeOperation(Op::first); });
    approveSecond_ = new TextButton(toQString(uiText("Approve test blob 2 and open official card dialog")), box);
    approveSecond_->setObjectName("approve-blob-2");
    connect(approveSecond_, &QPushButton::clicked, this, [this] { model_.approveProbeOperation(Op::second); });
    probeForm_->addRow(approveFirst_);
    probeForm_->addRow(approveSecond_);
}

void M0DiagnosticsView::buildChecklist(QVBoxLayout& column) {
    auto* box = section(column, uiText("QPIN and failure checklist"), this);
    box->setObjectName("scenario-checklist");
    checklistForm_ = std::make_unique<FormRows>(*formOf(*box));
    checklistForm_->addRow(note(box, "Run exactly one coordinated scenario at a time. This diagnostics flow stores only typed "
                                     "outcome codes and local monotonic timing deltas."));
    checklistForm_->addRow(note(box, "Enter the QPIN only in the PIN dialog (pinentry) or in the card middleware's own dialog. "
                                     "Do not remove or cancel unless the live test coordinator says to do so."));
    scenario_ = new QComboBox(box);
    scenario_->setObjectName("scenario");
    // The items come from the enum's own table, so a scenario added there appears here without
    // further work. Each item carries its enum value as an int, and both the handler below and
    // updateChecklist rely on that value and not on the item's position.
    for (const auto& entry : teskRawValueTable(M0CardScenario{})) {
        scenario_->addItem(toQString(entry.raw), static_cast<int>(entry.value));
    }
    connect(scenario_, &QComboBox::activated, this,
            [this](int index) { model_.selectScenario(static_cast<M0CardScenario>(scenario_->itemData(index).toInt())); });
    checklistForm_->addRow(toQString(uiText("Scenario")), scenario_);
    safetyNotice_ = note(box, "NOT PERFORMED FOR SAFETY: no approved non-production credential procedure is configured. "
                              "Simulation coverage remains enabled.");
    checklistForm_->addRow(safetyNotice_);
    scenarioStatus_ = valueLabel(box);
    scenarioStatus_->setObjectName("scenario-status");
    checklistForm_->addRow(toQString(uiText("Status")), scenarioStatus_);
    scenarioError_ = valueLabel(box);
    scenarioError_->setObjectName("scenario-error");
    checklistForm_->addRow(scenarioError_);
    prepareScenario_ = new TextButton(toQString(uiText("Prepare fresh selected scenario (no signing)")), box);
    prepareScenario_->setObjectName("prepare-scenario");
    connect(prepareScenario_, &QPushButton::clicked, this, [this] { model_.prepareM0Scenario(); });
    checklistForm_->addRow(prepareScenario_);
    runnerState_ = valueLabel(box);
    verifiedAggregate_ = valueLabel(box);
    transitionCount_ = valueLabel(box);
    checklistForm_->addRow(toQString(uiText("Runner state")), runnerState_);
    checklistForm_->addRow(toQString(uiText("Verified operation aggregate")), verifiedAggregate_);
    checklistForm_->addRow(toQString(uiText("Bounded transitions")), transitionCount_);
    // Transitions and outcomes each get one container in one form row, so showing or hiding the
    // container covers its whole list. The containers are found again later through parentWidget()
    // of their layouts.
    auto* transitions = new QWidget(box);
    transitionList_ = new QVBoxLayout(transitions);
    transitionList_->setContentsMargins(0, 0, 0, 0);
    transitionList_->setSpacing(2);
    checklistForm_->addRow(transitions);
    auto* outcomes = new QWidget(box);
    outcomeList_ = new QVBoxLayout(outcomes);
    outcomeList_->setContentsMargins(0, 0, 0, 0);
    outcomeList_->setSpacing(2);
    checklistForm_->addRow(outcomes);
    performFirst_ = new TextButton(toQString(uiText("Separately confirm and start operation 1")), box);
    performFirst_->setObjectName("perform-operation-1");
    connect(performFirst_, &QPushButton::clicked, this, [this] { model_.performM0ScenarioOperation(Op::first); });
    performSecond_ = new TextButton(toQString(uiText("Separately confirm and start operation 2")), box);
    performSecond_->setObjectName("perform-operation-2");
    connect(performSecond_, &QPushButton::clicked, this, [this] { model_.performM0ScenarioOperation(Op::second); });
    checklistForm_->addRow(performFirst_);
    checklistForm_->addRow(performSecond_);
    // All observation buttons are made once, in table order. updateChecklist then shows those that
    // fit the current snapshot, and FormRows puts each one back at its own place.
    for (const auto& entry : teskRawValueTable(Obs{})) {
        auto* button = new TextButton(toQString(observationButtonText(entry.value)), box);
        button->setObjectName(QStringLiteral("observe-") + toQString(entry.raw));
        // The value is copied into the handler, because `entry` is gone when the button is
        // clicked.
        connect(button, &QPushButton::clicked, this, [this, observation = entry.value] { model_.confirmM0Observation(observation); });
        checklistForm_->addRow(button);
        observationButtons_.emplace_back(entry.value, button);
    }
    notInferred_ = valueLabel(box, uiText("The local event could not be safely inferred; do not classify it by guess."));
    checklistForm_->addRow(notInferred_);
}

// Rereads the whole model on any change and does not ask what changed. Repeating it with the same
// state must have no visible effect, which is why the steps below compare before they write or
// reuse the widgets they have.
void M0DiagnosticsView::update() {
    setText(*readable_, flag(*model_.isSelectedPdfReadable));
    setText(*writable_, flag(*model_.isSelectedPdfWritable));
    updateIdentities();
    updateProbePanel();
    updateChecklist();
}

void M0DiagnosticsView::updateIdentities() {
    const auto& identities = *model_.tokenIdentities;
    setText(*identityCount_, std::to_string(identities.size()));
    setText(*lifecycleReason_, *model_.tokenLifecycleReason);
    setText(*lifecycleSequence_, std::to_string(*model_.tokenLifecycleRefreshSequence));
    // The row shows when the model has an answer at all. Without one the label is set to "false",
    // but its row is hidden, so that filler is not seen as a result.
    identityForm_->setRowVisible(matched_, model_.repeatedEnumerationMatched->has_value());
    setText(*matched_, flag(model_.repeatedEnumerationMatched->value_or(false)));
    identityForm_->setRowVisible(identityError_, model_.tokenIdentityError->has_value());
    setText(*identityError_, model_.tokenIdentityError->value_or(""));

    while (identityRows_.size() > identities.size()) {
        // The frame goes first, taking the button and its click handler with it, and then the
        // IdentityRow that the handler points to is freed.
        delete identityRows_.back()->frame;
        identityRows_.pop_back();
    }
    while (identityRows_.size() < identities.size()) {
        auto row = std::make_unique<IdentityRow>();
        row->frame = new QWidget(identityList_->parentWidget());
        auto* lines = new QVBoxLayout(row->frame);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(4);
        row->heading = valueLabel(row->frame);
        setFontRole(*row->heading, FontRole::headline);
        lines->addWidget(row->heading);
        lines->addWidget(valueLabel(row->frame, uiText("Purpose: not classified when the card is listed")));
        for (QLabel** line : {&row->publicKey, &row->keyUsage}) {
            *line = valueLabel(row->frame);
            lines->addWidget(*line);
        }
        auto* hintRow = new QFormLayout();
        row->hint = valueLabel(row->frame);
        hintRow->addRow(QStringLiteral("Persistent-reference hint available"), row->hint);
        lines->addLayout(hintRow);
        row->select = new TextButton(toQString(uiText("Select for content-commitment algorithm probe")), row->frame);
        row->select->setObjectName("select-identity");
        // The handler keeps a pointer to the row itself. It stays valid when identityRows_ grows,
        // since the vector moves the unique_ptrs and not the rows they own.
        IdentityRow* raw = row.get();
        connect(row->select, &QPushButton::clicked, this, [this, raw] { model_.selectProbeIdentity(raw->identity); });
        lines->addWidget(row->select, 0, Qt::AlignLeft);
        identityList_->addWidget(row->frame);
        row->frame->show();
        identityRows_.push_back(std::move(row));
    }
    // Rows are matched to identities by position. If the first of two identities disappears, the
    // second frame is deleted above and the first one takes over the remaining identity, with its
    // texts, its copy for the click and its button state.
    for (std::size_t i = 0; i < identities.size(); ++i) {
        IdentityRow& row = *identityRows_[i];
        const TokenIdentityMetadata& identity = identities[i];
        row.identity = identity;
        setText(*row.heading, uiTextWithKey("m0-diagnostics.card-identity", "Card identity %lld",
                                            {static_cast<long long>(i + 1)}));
        setText(*row.publicKey, "Public key: " + keyProfileText(identity.publicKeyType, identity.publicKeySizeInBits));
        std::string usage;
        for (const auto& entry : identity.keyUsage) {
            usage += (usage.empty() ? "" : ", ") + entry;
        }
        setText(*row.keyUsage, uiTextWithKey("m0-diagnostics.key-usage", "Key usage: %@", {usage}));
        // Only the presence of a hint is shown, never its value. A hint whose raw value is empty
        // counts as none.
        const bool hasHint = identity.persistentReferenceHint && !identity.persistentReferenceHint->rawValue().empty();
        setText(*row.hint, flag(hasHint));
        // The button is enabled for an identity whose key usage list contains the
        // content-commitment entry; the others stay listed but cannot be picked for the probe.
        row.select->setEnabled(std::find(identity.keyUsage.begin(), identity.keyUsage.end(), contentCommitmentKeyUsage) !=
                               identity.keyUsage.end());
    }
}

void M0DiagnosticsView::updateProbePanel() {
    const bool busy = *model_.isProbeBusy;
    setText(*probeStatus_, *model_.probeStatus);
    probeForm_->setRowVisible(probeError_, model_.probeError->has_value());
    setText(*probeError_, model_.probeError->value_or(""));
    const bool hasIdentity = model_.probeIdentity->has_value();
    probeForm_->setRowVisible(inspect_, hasIdentity);
    probeForm_->setRowVisible(selectHint_, !hasIdentity);
    inspect_->setEnabled(!busy);

    const auto& matrix = *model_.probeMatrix;
    for (QWidget* row : std::initializer_list<QWidget*>{keyProfile_, algorithm_, prepareProbe_}) {
        probeForm_->setRowVisible(row, matrix.has_value());
    }
    // The combo box and capability rows are rebuilt only when the matrix differs from the one last
    // shown. Clearing the box on each update would drop its current item, and could do so while
    // the user is choosing.
    if (matrix != shownMatrix_) {
        shownMatrix_ = matrix;
        std::vector<std::pair<std::string, std::string>> rows;
        algorithm_->clear();
        algorithm_->addItem(toQString(uiText("Choose explicitly")));
        if (matrix) {
            setText(*keyProfile_, keyProfileText(matrix->publicKeyType, matrix->publicKeySizeInBits));
            for (const auto& entry : matrix->entries) {
                rows.emplace_back(std::string(rawValue(entry.algorithm)), probeCapabilityRowText(entry));
            }
            for (const auto& choice : probeAlgorithmChoices(*matrix)) {
                algorithm_->addItem(toQString(choice.text), static_cast<int>(choice.algorithm));
            }
        }
        // Without a matrix `rows` is empty, so this call removes all capability rows. It has to
        // run in that case too, or the rows of the earlier matrix would remain.
        syncFormRows(capabilityRows_, *probeForm_, rows, algorithm_->parentWidget(), algorithm_);
    }
    const auto& selected = *model_.selectedProbeAlgorithm;
    // Index 0 is the "Choose explicitly" item and stands for no selection. findData answers -1 for
    // an algorithm that is not among the choices, and max(-1, 0) turns that into item 0 as well.
    // This comes after the rebuild, which resets the current item.
    const int index = selected ? algorithm_->findData(static_cast<int>(*selected)) : 0;
    if (algorithm_->currentIndex() != std::max(index, 0)) {
        algorithm_->setCurrentIndex(std::max(index, 0));
    }
    prepareProbe_->setEnabled(selected.has_value() && !busy);

    const auto& summary = *model_.probeRunSummary;
    for (QWidget* row : std::initializer_list<QWidget*>{testLabel_, nonceLength_, blobLengths_, runAlgorithm_, approveFirst_, approveSecond_}) {
        probeForm_->setRowVisible(row, summary.has_value());
    }
    // Without a summary the labels keep their old texts, which cannot be seen because their rows
    // were hidden just above.
    if (summary) {
        setText(*testLabel_, summary->testLabel);
        setText(*nonceLength_, std::to_string(summary->nonceLength) + " bytes");
        setText(*blobLengths_, std::to_string(summary->firstBlobLength) + ", " + std::to_string(summary->secondBlobLength) + " bytes");
        setText(*runAlgorithm_, std::string(rawValue(summary->algorithm)));
    }
    approveFirst_->setEnabled(model_.canApprove(Op::first));
    approveSecond_->setEnabled(model_.canApprove(Op::second));

    std::vector<std::pair<std::string, std::string>> verified;
    for (const auto& result : *model_.verifiedProbeResults) {
        verified.emplace_back(uiTextWithKey("Verified operation %lld", "Verified operation %lld",
                                            {static_cast<long long>(result.operation == Op::first ? 1 : 2)}),
                              verifiedProbeResultText(result));
    }
    // No `before` is given, so the results go to the end of the form, below the approval buttons.
    // An empty list of results removes the rows of an earlier run.
    syncFormRows(verifiedRows_, *probeForm_, verified, approveSecond_->parentWidget());
}

void M0DiagnosticsView::updateChecklist() {
    const M0CardScenario selected = *model_.selectedM0Scenario;
    // The lookup is by enum value, not position. Setting the index here does not send `activated`,
    // so the model is not told of its own selection.
    const int index = scenario_->findData(static_cast<int>(selected));
    if (scenario_->currentIndex() != index) {
        scenario_->setCurrentIndex(index);
    }
    checklistForm_->setRowVisible(safetyNotice_, selected == M0CardScenario::qpinAuthenticationFailure);
    setText(*scenarioStatus_, *model_.m0ScenarioStatus);
    checklistForm_->setRowVisible(scenarioError_, model_.m0ScenarioError->has_value());
    setText(*scenarioError_, model_.m0ScenarioError->value_or(""));
    prepareScenario_->setEnabled(model_.canPrepareScenario());

    const auto& snapshot = *model_.m0ScenarioSnapshot;
    // parentWidget() of the two list layouts is the container that buildChecklist added as the
    // row's field, which is the key FormRows looks for.
    for (QWidget* row : std::initializer_list<QWidget*>{runnerState_, verifiedAggregate_, transitionCount_, transitionList_->parentWidget(),
                                                        outcomeList_->parentWidget()}) {
        checklistForm_->setRowVisible(row, snapshot.has_value());
    }
    // These stay empty without a snapshot, so the syncLabels calls below clear the lists of the
    // previous one.
    std::vector<std::string> transitions;
    std::vector<std::string> outcomes;
    std::vector<Obs> choices;
    if (snapshot) {
        setText(*runnerState_, std::string(rawValue(snapshot->state)));
        setText(*verifiedAggregate_, std::to_string(snapshot->verifiedOperationCount()));
        // Five transitions read "5 / 32". The 32 is literal text in this line and is not taken
        // from the snapshot.
        setText(*transitionCount_, std::to_string(snapshot->transitions.size()) + " / 32");
        for (const auto& transition : snapshot->transitions) {
            transitions.push_back(m0TransitionRowText(transition));
        }
        for (const auto& outcome : snapshot->outcomes) {
            outcomes.push_back(m0OutcomeRowText(outcome));
        }
        choices = m0ObservationChoices(*snapshot);
    }
    syncLabels(transitionRows_, *transitionList_, transitions, transitionList_->parentWidget());
    syncLabels(outcomeRows_, *outcomeList_, outcomes, outcomeList_->parentWidget());

    // False for every state when there is no snapshot. A snapshot has one state, so of the two
    // operation buttons and the group of observation rows at most one is shown at a time.
    const auto inState = [&](M0CardScenarioState state) { return snapshot && snapshot->state == state; };
    const bool busy = *model_.isM0ScenarioBusy;
    checklistForm_->setRowVisible(performFirst_, inState(M0CardScenarioState::awaitingFirstConfirmation));
    checklistForm_->setRowVisible(performSecond_, inState(M0CardScenarioState::awaitingSecondConfirmation));
    // The state decides which button is shown and `busy` whether it can be pressed, so a button
    // can stay in view, disabled, while the model is at work.
    performFirst_->setEnabled(!busy);
    performSecond_->setEnabled(!busy);
    const bool awaitingObservation = inState(M0CardScenarioState::awaitingLocalObservation);
    for (const auto& [observation, button] : observationButtons_) {
        checklistForm_->setRowVisible(button, awaitingObservation &&
                                                  std::find(choices.begin(), choices.end(), observation) != choices.end());
    }
    // Takes the place of the observation buttons when the snapshot awaits an observation but
    // offers no choice, so the user sees a reason instead of an empty space.
    checklistForm_->setRowVisible(notInferred_, awaitingObservation && choices.empty());
}

} // namespace tesk::app
