#pragma once

// The settings window: one form of sections (signatures, reasons offered, time-stamp authority,
// language, trust data, reset) bound to the settings form model. Every section follows the models
// it reads and is updated in place. From the moment signing starts until every signature made is
// saved (or the signing is closed) the whole form is disabled under the notice "Signing in
// progress", once every signature is made under one that asks for them to be saved first.

#include "app/model/settings/SettingsForm.hpp"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QVBoxLayout;

namespace tesk::app {

class NoticeLabel;
class ReasonRow;
class ReasonList;
class AuthorityBlock;

class SettingsView final : public QWidget {
public:
    static constexpr int formWidth = 520;
    static constexpr int formHeight = 620;
    // The least height: the sections scroll, so the window fits a small screen.
    static constexpr int leastHeight = 360;
    // The MIME type of a reason dragged in the list: its offset as decimal text.
    static constexpr const char* reasonMimeType = "application/x-tesk-reason-offset";

    // Asks the user for one PNG file; nothing when cancelled.
    using PictureChooser = std::function<std::optional<std::filesystem::path>(QWidget* parent)>;
    static std::optional<std::filesystem::path> choosePictureFile(QWidget* parent);

    explicit SettingsView(SettingsForm& form, PictureChooser chooser = choosePictureFile, QWidget* parent = nullptr);
    ~SettingsView() override;

    SettingsForm& form() const noexcept { return form_; }
    // The form under the notice; disabled while a signature is being made.
    QWidget* content() const noexcept { return content_; }
    // Drops dragged reasons at the list offset `destination`.
    void dropReasons(const std::vector<std::size_t>& offsets, std::size_t destination);
    // The list offset of a drop at `y` in the reason list: the number of rows above it.
    std::size_t reasonDropOffset(int y) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildSignatures(QVBoxLayout* layout);
    void buildReasons(QVBoxLayout* layout);
    void buildAuthorities(QVBoxLayout* layout);
    void buildLanguage(QVBoxLayout* layout);
    void buildTrust(QVBoxLayout* layout);
    void buildReset(QVBoxLayout* layout);

    void refresh();
    void refreshSignatures();
    void refreshReasons();
    void refreshAuthorities();
    void refreshLanguage();
    void refreshTrust();
    void refreshReset();
    void followPictureModel();
    void presentConfirmations();

    SettingsForm& form_;
    PictureChooser chooser_;
    std::vector<Subscription> subscriptions_;
    Subscription pictureSubscription_;
    SignatureImageSettingsModel* followedPicture_ = nullptr;

    NoticeLabel* lockNotice_ = nullptr;
    QWidget* content_ = nullptr;

    QCheckBox* visible_ = nullptr;
    QWidget* pictureBlock_ = nullptr;
    QLabel* preview_ = nullptr;
    // The picture the preview shows (sharing its samples), and whether it could be drawn.
    std::optional<SigningSignatureImage> previewed_;
    bool hasPreview_ = false;
    QLabel* pictureSize_ = nullptr;
    QLabel* noPicture_ = nullptr;
    QPushButton* choosePicture_ = nullptr;
    QPushButton* removePicture_ = nullptr;
    NoticeLabel* pictureRefusal_ = nullptr;
    NoticeLabel* visibleUnsaved_ = nullptr;

    QLabel* noReasons_ = nullptr;
    ReasonList* reasonList_ = nullptr;
    std::map<std::string, ReasonRow*> reasonRows_;
    QLineEdit* newReason_ = nullptr;
    QPushButton* addReason_ = nullptr;
    QWidget* addRow_ = nullptr;
    QLabel* reasonListFull_ = nullptr;
    NoticeLabel* reasonRefusal_ = nullptr;
    QPushButton* restoreReasons_ = nullptr;

    QComboBox* defaultAuthority_ = nullptr;
    std::vector<std::optional<std::string>> authorityChoices_;
    NoticeLabel* authorityObstacle_ = nullptr;
    NoticeLabel* authorityUnsaved_ = nullptr;
    QLabel* noAuthorities_ = nullptr;
    std::vector<AuthorityBlock*> authorityBlocks_;
    NoticeLabel* credentialRefusal_ = nullptr;

    QComboBox* language_ = nullptr;
    std::vector<std::optional<std::string>> languageChoices_;
    NoticeLabel* languageNeedsRelaunch_ = nullptr;
    QLabel* languageNextStart_ = nullptr;

    QVBoxLayout* trustRows_ = nullptr;
    std::vector<TrustArtifactState> shownArtifacts_;

    QPushButton* reset_ = nullptr;
    QLabel* resetCaption_ = nullptr;

    QMessageBox* relaunchDialog_ = nullptr;
    QMessageBox* resetDialog_ = nullptr;
    QMessageBox* restoreReasonsDialog_ = nullptr;
};

} // namespace tesk::app
