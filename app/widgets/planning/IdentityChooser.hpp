#pragma once

// The certificate chooser: the card's certificates grouped by the kind of signature they allow,
// one row each (subject, issuer, short fingerprint, validity end, key, warnings), and the
// window-modal sheet around it that commits the choice into one plan row.

#include "app/model/planning/PlanEditorScreen.hpp"
#include "app/model/planning/SigningIdentityModel.hpp"

#include <QDialog>
#include <QFrame>

#include <functional>
#include <unordered_map>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tesk::app {

class SymbolLine;

class IdentityRow final : public QFrame {
public:
    IdentityRow(std::function<void()> select, std::function<void()> showDetail, QWidget* parent = nullptr);
    void showOption(const SigningIdentityOption& option, SigningIdentityMode mode, bool selected);

    bool isSelected() const noexcept { return selected_; }
    bool isSelectable() const noexcept { return selectable_; }
    const std::string& fingerprint() const noexcept { return fingerprint_; }
    const std::string& hint() const noexcept { return hint_; }
    QLabel* detailLine() const noexcept { return detail_; }
    QPushButton* detailsButton() const noexcept { return details_; }
    void select();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<void()> select_;
    QLabel* mark_ = nullptr;
    QLabel* subject_ = nullptr;
    QLabel* issuer_ = nullptr;
    QLabel* detail_ = nullptr;
    SymbolLine* softwareKey_ = nullptr;
    SymbolLine* unavailable_ = nullptr;
    QPushButton* details_ = nullptr;
    std::string fingerprint_;
    std::string hint_;
    bool selected_ = false;
    bool selectable_ = true;
    bool shown_ = false;
};

class IdentityChooserList final : public QWidget {
public:
    IdentityChooserList(SigningIdentityModel& identities, std::function<void(const std::string&)> showDetail, QWidget* parent = nullptr);

    // The rows in the order shown.
    std::vector<IdentityRow*> rows() const;
    IdentityRow* row(const std::string& fingerprint) const;
    // The titles of the groups shown, in order.
    std::vector<QString> sectionTitles() const;

private:
    void render();

    SigningIdentityModel& identities_;
    std::function<void(const std::string&)> showDetail_;
    QVBoxLayout* layout_ = nullptr;
    std::vector<QWidget*> sections_; // one per group, in group order
    std::unordered_map<std::string, IdentityRow*> rows_;
    std::vector<std::string> shownOrder_;
    std::vector<Subscription> subscriptions_;
};

// The details of one certificate over the chooser: why it can or cannot be chosen, the findings
// of its eligibility check and its facts. Closed with "Close", Return or Escape.
class IdentityDetailSheet final : public QDialog {
public:
    IdentityDetailSheet(const IdentityDetails& details, QWidget* parent = nullptr);

    // The texts shown, top to bottom (labels and values of facts as "label: value").
    std::vector<std::string> shownTexts() const;
    QPushButton* closeButton() const noexcept { return close_; }

private:
    QPushButton* close_ = nullptr;
    std::vector<std::string> shown_;
};

class IdentityChooserSheet final : public QDialog {
public:
    static constexpr int sheetWidth = 560;
    static constexpr int sheetHeight = 620;
    // The least height: the list scrolls, so the sheet fits a small screen.
    static constexpr int leastHeight = 360;

    IdentityChooserSheet(SignaturePlanModel& plan, SigningIdentityModel& identities, SigningJobIdentifier rowId, QWidget* parent = nullptr);

    const SigningJobIdentifier& rowId() const noexcept { return rowId_; }
    IdentityChooserList* list() const noexcept { return list_; }
    QPushButton* useButton() const noexcept { return use_; }
    QPushButton* cancelButton() const noexcept { return cancel_; }
    SymbolLine* lostReason() const noexcept { return lost_; }
    // The listing's failure; what is said when there is no certificate to offer.
    SymbolLine* listingFailure() const noexcept { return failure_; }
    QLabel* emptyNotice() const noexcept { return empty_; }
    // The details sheet while it is open.
    IdentityDetailSheet* detailSheet() const noexcept { return detail_; }

    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // The sheet opens with the keyboard on its first usable certificate (see placeKeyboard).
    void showEvent(QShowEvent* event) override;
    // Notes when the person moves the keyboard in the sheet.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();
    void showDetail(const std::string& fingerprint);
    // Once: the keyboard to the row already chosen when it can be chosen, else the first that can;
    // when none is listed yet, as soon as one is, unless the person has moved the keyboard since.
    void placeKeyboard();

    SignaturePlanModel& plan_;
    SigningIdentityModel& identities_;
    SigningJobIdentifier rowId_;
    QLabel* summary_ = nullptr;
    IdentityChooserList* list_ = nullptr;
    QPushButton* use_ = nullptr;
    QPushButton* cancel_ = nullptr;
    SymbolLine* lost_ = nullptr;
    SymbolLine* failure_ = nullptr;
    QLabel* empty_ = nullptr;
    IdentityDetailSheet* detail_ = nullptr;
    // Placed, or moved by the person before any certificate was listed.
    bool keyboardPlaced_ = false;
    MainTask<> refresh_;
    std::vector<Subscription> subscriptions_;
};

} // namespace tesk::app
