/*
 * Checks that nested waits share one application-wide override cursor, which goes away with the
 * last wait or with the component itself.
 */
#include "ui/waitcursor.h"

#include <QGuiApplication>
#include <memory>

#include "tests/ui/ui_fixture.h"

namespace {

using WaitCursorTest = UiTest;

TEST_F(WaitCursorTest, WaitsNestAndEndWithTheComponent) {
  auto cursor = std::make_unique<ui::TFDGUIxWaitCursor>(nullptr);
  cursor->SetProvider("FMX");
  EXPECT_EQ(cursor->Provider(), "FMX");
  cursor->StartWait();
  cursor->StartWait();
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  // Two starts need two stops, so one wait is still open here and the cursor has to stay.
  cursor->StopWait();
  EXPECT_TRUE(cursor->Waiting());
  EXPECT_NE(QGuiApplication::overrideCursor(), nullptr);
  cursor->StopWait();
  cursor->StopWait();  // one too many: ignored
  EXPECT_FALSE(cursor->Waiting());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  cursor->StartWait();
  cursor.reset();
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

}  // namespace
