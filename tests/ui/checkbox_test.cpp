#include "ui/stdctrls.h"

#include <QCheckBox>

#include "rtl/exceptions.h"
#include "tests/ui/ui_fixture.h"

namespace {

class CheckBoxTest : public OnFormTest {
protected:
  CheckBoxTest() {
    box = new ui::TCheckBox(form);
    box->SetText("filtered=True");
    box->OnChange = [this](rtl::TObject* sender) {
      EXPECT_EQ(sender, box);
      seen.push_back(box->IsChecked());
    };
  }
  // A click on the tick mark, where a user would click.
  void UserClick() { ClickAt(box->Widget(), QPoint(6, box->Height() / 2)); }

  ui::TCheckBox* box = nullptr;
  std::vector<bool> seen;  // the tick state the handler saw, one entry per call
};

TEST_F(CheckBoxTest, CodeChangeFiresOnlyWhenTheStateChanges) {
  struct Step { bool set; std::vector<bool> seenAfter; } steps[] = {
      {false, {}},                    // starts unticked: no change
      {true, {true}},
      {true, {true}},                 // same state again: nothing
      {false, {true, false}},
      {false, {true, false}},
  };
  EXPECT_FALSE(box->IsChecked());
  for (const Step& s : steps) {
    box->SetIsChecked(s.set);
    EXPECT_EQ(box->IsChecked(), s.set);
    EXPECT_EQ(seen, s.seenAfter);
  }
}

TEST_F(CheckBoxTest, UserClickFiresWithTheNewState) {
  UserClick();
  EXPECT_TRUE(box->IsChecked());
  UserClick();
  EXPECT_FALSE(box->IsChecked());
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
  // Code and user mixed: the state the user left is the one code compares with.
  box->SetIsChecked(false);
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(CheckBoxTest, ThrowingHandlerCalledByCodeReachesTheCallerAndTheStateStays) {
  box->OnChange = [](rtl::TObject*) { throw rtl::EDatabaseError("no such table: PHRASE"); };
  EXPECT_THROW(box->SetIsChecked(true), rtl::EDatabaseError);
  EXPECT_TRUE(box->IsChecked());
  EXPECT_TRUE(messages.empty());  // the caller decides what to show
}

TEST_F(CheckBoxTest, ThrowingHandlerRunByTheUserIsReportedAndTheBoxKeepsWorking) {
  int calls = 0;
  box->OnChange = [&](rtl::TObject*) {
    if (++calls == 1) throw rtl::EDatabaseError("Dataset not in edit or insert mode");
  };
  UserClick();
  EXPECT_TRUE(box->IsChecked());
  EXPECT_EQ(messages, (std::vector<std::string>{"Dataset not in edit or insert mode"}));
  UserClick();
  EXPECT_FALSE(box->IsChecked());
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(messages.size(), 1u);
}

TEST_F(CheckBoxTest, HandlerMayChangeTheStateAgain) {
  // A handler that refuses the tick: the second change is an event of its own.
  box->OnChange = [this](rtl::TObject*) {
    seen.push_back(box->IsChecked());
    if (box->IsChecked()) box->SetIsChecked(false);
  };
  UserClick();
  EXPECT_FALSE(box->IsChecked());
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST_F(CheckBoxTest, ButtonUntickingABoxWhoseHandlerFailsReportsOnceThroughTheButton) {
  // A button handler that unticks a check box whose handler throws: the failure passes through
  // the button handler to the default handling, exactly once.
  auto* button = new ui::TButton(form);
  bool afterUntick = false;
  button->OnClick = [&](rtl::TObject*) {
    box->SetIsChecked(false);
    afterUntick = true;
  };
  box->SetIsChecked(true);
  box->OnChange = [](rtl::TObject*) { throw rtl::EDatabaseError("unable to open database file"); };
  ClickAt(button->Widget());
  EXPECT_FALSE(afterUntick);
  EXPECT_FALSE(box->IsChecked());
  EXPECT_EQ(messages, (std::vector<std::string>{"unable to open database file"}));
}

}  // namespace
