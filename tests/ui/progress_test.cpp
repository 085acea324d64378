// A long action's progress window: it shows only once the action has run for the delay, tells a
// percentage or a count, repaints seldom however often it is told, and goes with its scope.
#include <QApplication>
#include <QProgressDialog>
#include <chrono>
#include <vector>

#include "tests/ui/ui_fixture.h"
#include "ui/form.h"
#include "ui/progress.h"

namespace {

using namespace std::chrono_literals;

class ProgressTest : public OnFormTest {
protected:
  ProgressTest() : previousDelay_(ui::ProgressDelay()) {
    previousObserver_ = ui::SetProgressObserver([this](const ui::TProgressState& s) { seen.push_back(s); });
  }
  ~ProgressTest() override {
    ui::SetProgressDelay(previousDelay_);
    ui::SetProgressObserver(previousObserver_);
  }
  static QProgressDialog* Dialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QProgressDialog*>(w); d && d->isVisible()) return d;
    return nullptr;
  }
  std::vector<ui::TProgressState> seen;

private:
  std::chrono::milliseconds previousDelay_;
  ui::TProgressObserver previousObserver_;
};

TEST_F(ProgressTest, AnActionShorterThanTheDelayShowsNothing) {
  ui::SetProgressDelay(24h);
  {
    ui::TProgressScope progress(form, "copying");
    for (int i = 1; i <= 100000; ++i) progress.Step(i, 100000);
    EXPECT_EQ(progress.Steps(), 100000);
    EXPECT_FALSE(progress.Shown());
    EXPECT_EQ(Dialog(), nullptr);
  }
  EXPECT_TRUE(seen.empty());
}

// Past the delay the window shows what it is told, with the figures of the latest step.
TEST_F(ProgressTest, PastTheDelayTheWindowTellsAPercentageOrACount) {
  ui::SetProgressDelay(0ms);
  struct Case {
    std::int64_t total;
    int barMaximum;
  } cases[] = {{5000, 1000}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    seen.clear();
    {
      ui::TProgressScope progress(form, "copying");
      for (int i = 1; i <= 2 * ui::TProgressScope::kCheckEvery; ++i) progress.Step(i, c.total);
      ASSERT_TRUE(progress.Shown());
      QProgressDialog* dialog = Dialog();
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(dialog->maximum(), c.barMaximum);
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.front().done, ui::TProgressScope::kCheckEvery);
      EXPECT_EQ(seen.front().total, c.total);
      EXPECT_EQ(seen.front().text, "copying");
      if (c.total > 0) EXPECT_EQ(dialog->value(), ui::TProgressScope::kCheckEvery * 1000 / c.total);
      else EXPECT_TRUE(dialog->labelText().contains("256"));
      progress.SetText("saving");
      EXPECT_EQ(seen.back().text, "saving");
      EXPECT_TRUE(dialog->labelText().startsWith("saving"));
    }
    EXPECT_EQ(Dialog(), nullptr);
  }
}

// A million steps repaint the window a bounded number of times, not once per step.
TEST_F(ProgressTest, ManyStepsRepaintSeldom) {
  ui::SetProgressDelay(0ms);
  ui::TProgressScope progress(form, "copying");
  for (int i = 1; i <= 1'000'000; ++i) progress.Step(i);
  EXPECT_EQ(progress.Steps(), 1'000'000);
  EXPECT_GE(progress.Paints(), 1);
  EXPECT_LE(progress.Paints(), 1'000'000 / ui::TProgressScope::kCheckEvery);
  EXPECT_EQ(static_cast<std::size_t>(progress.Paints()), seen.size());
}

}  // namespace
