// Button3's copy tells its progress: every row copied is a step, and a copy that runs past the
// delay shows a progress window over the form, which is gone when the handler returns.
#include <QApplication>
#include <QProgressDialog>
#include <chrono>
#include <vector>

#include "tests/app/form1_fixture.h"
#include "ui/progress.h"

namespace {

using namespace std::chrono_literals;

class WindowProgressTest : public Form1Test {
protected:
  WindowProgressTest() : previousDelay_(ui::ProgressDelay()) {
    previousObserver_ = ui::SetProgressObserver([this](const ui::TProgressState& s) {
      seen.push_back(s);
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QProgressDialog*>(w); d && d->isVisible())
          modalOverForm = d->windowModality() == Qt::WindowModal && d->parentWidget() == form->Widget();
    });
  }
  ~WindowProgressTest() override {
    ui::SetProgressDelay(previousDelay_);
    ui::SetProgressObserver(previousObserver_);
  }
  std::vector<ui::TProgressState> seen;
  bool modalOverForm = false;

private:
  std::chrono::milliseconds previousDelay_;
  ui::TProgressObserver previousObserver_;
};

TEST_F(WindowProgressTest, Button3CountsTheRowsItCopies) {
  const std::vector<phrase_test::Row> rows = phrase_test::ManyRows(3000);
  Open(true, rows);
  ui::SetProgressDelay(0ms);
  // A handler of the program's own stays in place and hears every row too.
  int heard = 0;
  form->vrlMemTable1->OnLoadRecord = [&heard](db::TDataSet*, bool&) { ++heard; };
  ClickAt(form->Button3->Widget());
  EXPECT_TRUE(messages.empty()) << messages[0];
  EXPECT_EQ(heard, static_cast<int>(rows.size()));
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(modalOverForm);
  std::int64_t last = 0;
  for (const ui::TProgressState& s : seen) {
    if (s.text != "正在複製資料列") continue;
    EXPECT_GT(s.done, last);
    EXPECT_EQ(s.total, 0);
    last = s.done;
  }
  EXPECT_GT(last, 0);
  EXPECT_LE(last, static_cast<std::int64_t>(rows.size()));
  EXPECT_EQ(seen.back().text, "正在儲存 phrase.bin");
  for (QWidget* w : QApplication::topLevelWidgets())
    EXPECT_FALSE(qobject_cast<QProgressDialog*>(w) && w->isVisible());
  // The copy's hook is gone; the program's handler is back.
  ASSERT_TRUE(form->vrlMemTable1->OnLoadRecord);
  bool accept = true;
  form->vrlMemTable1->OnLoadRecord(form->vrlMemTable1, accept);
  EXPECT_EQ(heard, static_cast<int>(rows.size()) + 1);
}

// At the usual delay a small table's copy is over long before: no window, the rows still counted.
TEST_F(WindowProgressTest, ASmallCopyShowsNoWindow) {
  Open();
  ui::SetProgressDelay(24h);
  ClickAt(form->Button3->Widget());
  EXPECT_TRUE(messages.empty()) << messages[0];
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(form->ListView3->ItemCount(), static_cast<int>(phrase_test::AllRowsShown().size()));
}

}  // namespace
