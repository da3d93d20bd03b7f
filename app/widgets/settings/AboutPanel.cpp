#include "app/widgets/settings/AboutPanel.hpp"

#include "app/model/kit/UiText.hpp"
#include "app/widgets/kit/WidgetKit.hpp"
#include "platform/TeskResources.hpp"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace tesk::app {
namespace {

QLabel* centred(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    return label;
}

} // namespace

AboutPanel::AboutPanel(const AboutPanelContent& content, QWidget* parent) : QDialog(parent) {
    setObjectName("tesk-about");
    setWindowTitle(toQString(uiText("About Tesk")));
    resize(500, 600);
    // Wide enough that the centred credit and notice keep the few lines the layout gives them:
    // a dialog's minimum height does not follow wrapped text.
    setMinimumWidth(360);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(6);

    if (const auto resources = teskResourceDirectory()) {
        auto* icon = new QLabel(this);
        icon->setPixmap(QIcon(QString::fromStdString((*resources / "icons" / "tesk.svg").string())).pixmap(64, 64));
        icon->setAlignment(Qt::AlignHCenter);
        layout->addWidget(icon);
    }
    auto* name = centred(toQString(content.name), this);
    QFont title = fontForRole(FontRole::headline);
    name->setFont(title);
    layout->addWidget(name);
    auto* version = centred(toQString(uiTextWithKey("about.version", "Version %@", {content.version})), this);
    version->setObjectName("about-version");
    layout->addWidget(version);

    auto* credit = centred(toQString(content.credit), this);
    credit->setTextFormat(Qt::PlainText);
    setFontRole(*credit, FontRole::caption);
    layout->addSpacing(8);
    layout->addWidget(credit);
    if (content.makerDomain) {
        // The maker's site: a link where its address is known, else its domain as text.
        QWidget* maker = nullptr;
        if (content.makerAddress) {
            auto* link = linkButton(toQString(*content.makerDomain), this);
            const QUrl address(toQString(*content.makerAddress));
            link->setToolTip(address.toString());
            connect(link, &QPushButton::clicked, this, [address] { QDesktopServices::openUrl(address); });
            layout->addWidget(link, 0, Qt::AlignHCenter);
            maker = link;
        } else {
            auto* domain = centred({}, this);
            domain->setTextFormat(Qt::PlainText);
            domain->setText(toQString(*content.makerDomain));
            layout->addWidget(domain);
            maker = domain;
        }
        maker->setObjectName("about-maker");
        setFontRole(*maker, FontRole::caption);
    }
    auto* rights = centred(toQString(content.rightsNotice), this);
    rights->setObjectName("about-rights");
    rights->setTextFormat(Qt::PlainText);
    setFontRole(*rights, FontRole::caption);
    layout->addWidget(rights);

    layout->addSpacing(10);
    auto* heading = new QLabel(toQString(uiText("Software included with Tesk")), this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    auto* scroll = new QScrollArea(this);
    scroll->setAccessibleName(heading->text());
    scroll->setWidgetResizable(true);
    auto* list = new QWidget(scroll);
    list->setObjectName("about-licences");
    auto* grid = new QGridLayout(list);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    int row = 0;
    for (const AboutLicence& licence : content.licences) {
        auto* component = outsideTextLabel(licence.component, list);
        component->setWordWrap(true);
        auto* holder = outsideTextLabel(licence.holder, list);
        holder->setWordWrap(true);
        holder->setForegroundRole(QPalette::PlaceholderText);
        setFontRole(*holder, FontRole::caption);
        auto* name = outsideTextLabel(licence.licence, list);
        name->setWordWrap(true);
        grid->addWidget(component, row, 0);
        grid->addWidget(name, row, 1);
        grid->addWidget(holder, row + 1, 0, 1, 2);
        row += 2;
    }
    grid->setColumnStretch(0, 3);
    grid->setColumnStretch(1, 2);
    scroll->setWidget(list);
    layout->addWidget(scroll, 2);

    if (content.fontLicenceText) {
        auto* fontHeading = new QLabel(toQString(uiText("The signature font's licence")), this);
        fontHeading->setFont(bold);
        layout->addWidget(fontHeading);
        auto* text = new QPlainTextEdit(toQString(*content.fontLicenceText), this);
        text->setObjectName("about-font-licence");
        text->setReadOnly(true);
        setFontRole(*text, FontRole::caption);
        app::setAccessibleName(*text, uiText("The signature font's licence"));
        layout->addWidget(text, 2);
    }
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(toQString(uiText("Close")), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

} // namespace tesk::app
