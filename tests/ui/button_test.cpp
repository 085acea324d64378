/*
 * Checks how button clicks reach their handlers and where an exception thrown by a handler ends
 * up. A simulated mouse click passes through the widget to OnClick, and what the handler throws
 * becomes an entry in messages, a call of app.OnException or, for EAbort, nothing. A click made
 * from code with Click() lets the exception through to its caller instead. The later tests look at
 * a corner button's style sheet and drawn pixels as its sides, corners and radii change.
 */
#include "ui/stdctrls.h"

#include <QPushButton>
#include <stdexcept>

#include "rtl/exceptions.h"
#include "tests/ui/ui_fixture.h"

namespace {

class ButtonTest : public OnFormTest {
protected:
  // The form owns the button and destroys it, so the raw pointer is not deleted here.
  ButtonTest() : button(new ui::TButton(form)) { button->SetText("open firedac TFDTable"); }
  ui::TButton* button;
};

TEST_F(ButtonTest, UserClickRunsTheHandlerWithTheButtonAsSender) {
  std::vector<rtl::TObject*> senders;
  button->OnClick = [&](rtl::TObject* sender) { senders.push_back(sender); };
  ClickAt(button->Widget());
  ClickAt(button->Widget());
  EXPECT_EQ(senders, (std::vector<rtl::TObject*>{button, button}));
  // The caption is read from the Qt widget itself. The cast is unchecked and relies on Widget()
  // being a QPushButton.
  EXPECT_EQ(static_cast<QPushButton*>(button->Widget())->text().toStdString(), "open firedac TFDTable");
}

TEST_F(ButtonTest, NoHandlerIsNoOp) {
  ClickAt(button->Widget());
  button->Click();
  EXPECT_TRUE(messages.empty());
}

TEST_F(ButtonTest, EscapedExceptionsAreShownAndTheWindowStaysUsable) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::vector<std::string> shown;
  } cases[] = {
      {"runtime error", [] { throw rtl::EDatabaseError("no such table: PHRASE"); }, {"no such table: PHRASE"}},
      {"standard library", [] { throw std::out_of_range("vector::at"); }, {"vector::at"}},
      {"abort is silent", [] { throw rtl::EAbort("Operation aborted"); }, {}},
      {"not an exception class", [] { throw 42; }, {"Unknown exception"}},
  };
  // The cases share one button and one fixture, so messages is emptied each round or the earlier
  // texts would be compared too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages.clear();
    int calls = 0;
    // The handler holds this round's c and calls by reference. It must be replaced before the next
    // round clicks, as happens here.
    button->OnClick = [&](rtl::TObject*) {
      // Only the first click throws. The second brings calls to 2 and returns normally, so
      // messages must still equal c.shown: one text, or none for EAbort.
      if (++calls == 1) c.raise();
    };
    ClickAt(button->Widget());
    EXPECT_EQ(messages, c.shown);
    ClickAt(button->Widget());  // the event loop and the button still work
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(messages, c.shown);
  }
}

TEST_F(ButtonTest, ClickFromCodePropagates) {
  button->OnClick = [](rtl::TObject*) { throw rtl::EConvertError("bad"); };
  // Code that calls Click() can catch the exception itself, so nothing may be reported on the way.
  EXPECT_THROW(button->Click(), rtl::EConvertError);
  EXPECT_TRUE(messages.empty());
}

TEST_F(ButtonTest, OnExceptionReplacesTheDefaultReport) {
  std::vector<std::pair<rtl::TObject*, std::string>> got;
  app.OnException = [&](rtl::TObject* sender, const std::exception& e) { got.emplace_back(sender, e.what()); };
  button->OnClick = [](rtl::TObject*) { throw rtl::EReadError("Stream read error"); };
  ClickAt(button->Widget());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, button);
  EXPECT_EQ(got[0].second, "Stream read error");
  EXPECT_TRUE(messages.empty());
}

// Covers both ways a report can fail: first app.OnException throws while handling "first", then,
// with OnException cleared, the message dialog throws.
TEST_F(ButtonTest, FailingReportDoesNotEscapeEither) {
  app.OnException = [](rtl::TObject*, const std::exception&) { throw std::runtime_error("report failed"); };
  button->OnClick = [](rtl::TObject*) { throw rtl::EDatabaseError("first"); };
  ClickAt(button->Widget());  // reaching the next line is the test
  // This displaces the fixture's recorder. No restore is needed, because the fixture's destructor
  // puts back the hook that was there before it.
  ui::SetMessageDialogHook([](const std::string&) { throw std::runtime_error("dialog failed"); });
  app.OnException = nullptr;
  ClickAt(button->Widget());
  SUCCEED();
}

// A plain TEST, since the fixture would create an application. The assertion also requires that
// earlier tests left none behind.
TEST(InvokeHandlerWithoutApplication, ShowsTheMessageDirectly) {
  ASSERT_EQ(ui::Application(), nullptr);
  std::vector<std::string> shown;
  // The hook writes to the local vector, so the previous one must be back before this test
  // returns.
  auto previous = ui::SetMessageDialogHook([&](const std::string& t) { shown.push_back(t); });
  ui::InvokeHandler(nullptr, [] { throw rtl::EDatabaseError("lost"); });
  ui::InvokeHandler(nullptr, [] { throw rtl::EAbort(""); });
  ui::SetMessageDialogHook(previous);
  EXPECT_EQ(shown, (std::vector<std::string>{"lost"}));
}

// --- TCornerButton ---

class CornerButtonTest : public OnFormTest {
protected:
  CornerButtonTest() : corner(new ui::TCornerButton(form)) { corner->SetBounds(10, 10, 113, 41); }
  // The colour at (x, y) of the button as drawn.
  QRgb Pixel(int x, int y) { return corner->Widget()->grab().toImage().pixel(x, y); }

  ui::TCornerButton* corner;
};

TEST_F(CornerButtonTest, DefaultsRoundAllFourSidesWithRadiiThree) {
  EXPECT_EQ(corner->Sides(), (ui::TSides{ui::TSide::Top, ui::TSide::Left, ui::TSide::Bottom, ui::TSide::Right}));
  EXPECT_EQ(corner->Corners().Count(), 4);
  EXPECT_EQ(corner->XRadius(), 3);
  EXPECT_EQ(corner->YRadius(), 3);
  const std::string sheet = corner->StyleSheet();
  EXPECT_EQ(corner->Widget()->styleSheet().toStdString(), sheet);
  for (const char* part : {"border-top-left-radius: 3px 3px", "border-bottom-right-radius: 3px 3px",
                           "border-top-width: 1px", "border-left-width: 1px", "border-bottom-width: 1px",
                           "border-right-width: 1px"})
    EXPECT_NE(sheet.find(part), std::string::npos) << part;
}

TEST_F(CornerButtonTest, SidesCornersAndRadiiShapeTheFrame) {
  corner->SetSides({ui::TSide::Top, ui::TSide::Left});
  corner->SetCorners({ui::TCorner::TopLeft});
  corner->SetXRadius(6);
  corner->SetYRadius(-2);  // taken as 0
  EXPECT_EQ(corner->YRadius(), 0);
  const std::string sheet = corner->StyleSheet();
  // A radius pair is horizontal then vertical: 6 and the clamped 0 give "6px 0px". The top right
  // corner is not in the set, so it gets "0px 0px" although the X radius is 6.
  for (const char* part : {"border-top-width: 1px", "border-bottom-width: 0px", "border-right-width: 0px",
                           "border-top-left-radius: 6px 0px", "border-top-right-radius: 0px 0px"})
    EXPECT_NE(sheet.find(part), std::string::npos) << part;
}

TEST_F(CornerButtonTest, RoundedCornerIsNotDrawnWithTheFrame) {
  // With a width of 113 this is column 56, well clear of corners rounded by up to 8 pixels, so it
  // samples the plain top edge.
  const int mid = corner->Width() / 2;
  corner->SetXRadius(0);
  corner->SetYRadius(0);
  EXPECT_EQ(Pixel(0, 0), Pixel(mid, 0));  // square corner: frame colour up to the corner
  corner->SetXRadius(8);
  corner->SetYRadius(8);
  EXPECT_NE(Pixel(0, 0), Pixel(mid, 0));  // rounded: the corner pixel lies outside the frame
}

TEST_F(CornerButtonTest, ClickRunsOnClick) {
  int clicks = 0;
  corner->OnClick = [&](rtl::TObject* sender) {
    EXPECT_EQ(sender, corner);
    ++clicks;
  };
  ClickAt(corner->Widget());
  EXPECT_EQ(clicks, 1);
}

}  // namespace
