#pragma once

// One made signature on the result screen: its header with the passed self-verification, then a
// label and a value per row of what the verified output says about it.

#include "app/model/signing/SigningResultScreen.hpp"

#include <QFrame>

#include <optional>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace tesk::app {

class SigningResultCard final : public QFrame {
public:
    static constexpr int labelWidth = 170;

    SigningResultCard(const SignatureJobResult& result, long long order, long long total, const std::optional<SigningIdentityOption>& option,
                      QWidget* parent = nullptr);
    explicit SigningResultCard(const SigningResultCardContent& content, QWidget* parent = nullptr);

    // Shows new content in place: rows whose label stays keep their widgets, a row that appears
    // (the certificate listed again) is added, one that goes is removed.
    void setContent(const SigningResultCardContent& content);

    // The row widgets in order, each named for assistive technology by its label.
    std::vector<QWidget*> rowWidgets() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Row {
        std::string label;
        QWidget* widget = nullptr;
        QLabel* value = nullptr;
    };
    Row makeRow(const SigningResultRow& row);

    QLabel* title_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    std::vector<Row> rows_;
};

} // namespace tesk::app
