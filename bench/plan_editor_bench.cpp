// The plan editor's answer to typing, run by hand (offscreen):
//   build/bench/plan_editor_bench
// A plan of 32 visible signatures with the shipped signature font and their previews; a reason
// field is typed into, and each key is timed until the row that holds the field has been
// repainted. Goal: at most 16 ms a key.

#include "app/widgets/PlanEditorView.hpp"
#include "app/widgets/PlanRowView.hpp"
#include "app/widgets/tests/PlanViewTestSupport.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace tesk;
using namespace tesk::app;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    testing_support::PlanFixture f({{612, 792}, {612, 792}});
    SignaturePlanModel& plan = *f.plan;
    while (plan.draft->rows.size() < SignaturePlanDraft::maximumRowCount) {
        plan.addRow();
    }
    for (std::size_t i = 0; i < plan.draft->rows.size(); ++i) {
        f.choose(i, static_cast<std::uint8_t>(i % 4));
        plan.setRowVisible(true, f.id(i));
    }
    if (!plan.appearanceFont()) {
        std::fprintf(stderr, "plan_editor_bench: the signature font did not open\n");
        return 1;
    }
    PlanEditorView view(plan, nullptr, nullptr);
    view.resize(440, 900);
    view.show();
    QApplication::processEvents();

    PlanRowView* row = view.rows().at(1);
    QLineEdit* field = row->reasonField();
    field->setFocus();
    std::vector<double> milliseconds;
    const QString text = "Approved by the board on 12 December; see the minutes. ";
    for (int round = 0; round < 4; ++round) {
        for (const QChar character : text) {
            const auto start = Clock::now();
            QTest::keyClick(field, character.toLatin1());
            row->repaint();
            milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        if (plan.reasonText(f.id(1)) != text.toStdString()) {
            std::fprintf(stderr, "plan_editor_bench: the keys did not reach the plan\n");
            return 1;
        }
        field->clear();
        plan.setReason("", f.id(1));
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    const auto at = [&](double share) { return milliseconds[static_cast<std::size_t>(share * (milliseconds.size() - 1))]; };
    std::printf("keys %zu: median %.2f ms, 95th %.2f ms, max %.2f ms (goal 16 ms)\n", milliseconds.size(), at(0.5), at(0.95),
                milliseconds.back());
    return at(0.95) <= 16.0 ? 0 : 1;
}
