/*
 * Checks the life of a form: creation through the application, the OnCreate event, layout, tab
 * order, and what is destroyed with it. CreateForm constructs the form, stores the caller's
 * reference and then runs OnCreate, so handlers set in a constructor see a finished object.
 * Ownership decides which controls die with the form, while parenthood only decides where they are
 * shown. The remaining tests cover visibility, glyphs for Chinese text and the window title.
 */
#include "ui/form.h"

#include <QGlyphRun>
#include <QLabel>
#include <QPointer>
#include <QRawFont>
#include <QTextLayout>

#include "rtl/exceptions.h"
#include "tests/ui/ui_fixture.h"
#include "ui/listview.h"
#include "ui/stdctrls.h"

namespace {

class FormTest : public UiTest {};

// A form laid out in its constructor, as the program's window is.
class TTestForm : public ui::TForm {
public:
  explicit TTestForm(rtl::TComponent* owner) : ui::TForm(owner) {
    SetCaption("Form1");
    SetClientWidth(807);
    SetClientHeight(480);
    Button1 = new ui::TButton(this);
    Button1->SetName("Button1");
    Button1->SetBounds(8, 56, 177, 41);
    // The tab orders 6, 13 and 4 differ from the order of creation on purpose: Button2 is made
    // last but comes first, so following creation order would fail the tab test.
    Button1->SetTabOrder(6);
    CheckBox1 = new ui::TCheckBox(this);
    CheckBox1->SetName("CheckBox1");
    // Only the position is set, which lets a test check the default size of 120 by 19.
    CheckBox1->SetPosition(8, 32);
    CheckBox1->SetTabOrder(13);
    Label1 = new ui::TLabel(this);
    Label1->SetName("Label1");
    Label1->SetBounds(8, 16, 177, 17);
    Label1->SetText("使用 FDTalbe + filter 過濾");
    Button2 = new ui::TButton(this);
    Button2->SetName("Button2");
    Button2->SetTabOrder(4);
    // Only stored here. It runs after the constructor has returned, when CreateForm triggers it.
    OnCreate = [this](rtl::TObject* sender) {
      createdWithSelf = sender == this;
      ++creates;
    };
  }
  ui::TButton* Button1;
  ui::TCheckBox* CheckBox1;
  ui::TLabel* Label1;
  ui::TButton* Button2;
  bool createdWithSelf = false;
  int creates = 0;
};

TEST_F(FormTest, ClientAreaCaptionAndControls) {
  TTestForm* form = nullptr;
  // EXPECT_EQ takes its arguments by reference, so form is compared after CreateForm has filled it
  // in, not as the nullptr it held before.
  EXPECT_EQ(app.CreateForm(&form), form);
  EXPECT_EQ(app.MainForm(), form);
  form->SetPosition(0, 0);
  form->Show();
  // Lets pending show and resize events be handled before the sizes are read.
  app.ProcessMessages();
  EXPECT_EQ(form->ClientWidth(), 807);
  EXPECT_EQ(form->ClientHeight(), 480);
  EXPECT_EQ(form->Widget()->contentsRect().size(), QSize(807, 480));
  EXPECT_EQ(form->Widget()->windowTitle().toStdString(), "Form1");
  EXPECT_EQ(form->Caption(), "Form1");

  EXPECT_EQ(form->FindComponent("Button1"), form->Button1);
  EXPECT_EQ(form->Button1->Owner(), form);
  EXPECT_EQ(form->Button1->Parent(), form);
  EXPECT_EQ(form->Button1->Widget()->parentWidget(), form->Widget());
  EXPECT_EQ(form->Button1->Widget()->geometry(), QRect(8, 56, 177, 41));
  EXPECT_EQ(form->CheckBox1->Widget()->geometry(), QRect(8, 32, 120, 19));  // default size
  EXPECT_TRUE(form->Button1->Widget()->isVisible());
  EXPECT_EQ(static_cast<QLabel*>(form->Label1->Widget())->text().toStdString(), "使用 FDTalbe + filter 過濾");
}

TEST_F(FormTest, OnCreateRunsOnceWithTheFormAsSender) {
  TTestForm* form = app.CreateForm<TTestForm>();
  // CreateForm has already run OnCreate, so this second request must do nothing and creates stays
  // at 1.
  form->DoCreate();
  EXPECT_TRUE(form->createdWithSelf);
  EXPECT_EQ(form->creates, 1);
}

TEST_F(FormTest, OnCreateFailureIsReportedAndTheFormStays) {
  // The exception leaves OnCreate, not the constructor, so a complete form exists: it is reported
  // once and the form remains the main form and the application's one component.
  struct TFailing : ui::TForm {
    explicit TFailing(rtl::TComponent* owner) : ui::TForm(owner) {
      OnCreate = [](rtl::TObject*) { throw rtl::EDatabaseError("unable to open database file"); };
    }
  };
  TFailing* form = app.CreateForm<TFailing>();
  EXPECT_EQ(messages, (std::vector<std::string>{"unable to open database file"}));
  EXPECT_EQ(app.MainForm(), form);
  EXPECT_EQ(app.ComponentCount(), 1);
}

// OnCreate may use the application's reference to the form, as handlers refer to "Form1".
struct TSelfRef : ui::TForm {
  explicit TSelfRef(rtl::TComponent* owner) : ui::TForm(owner) {
    OnCreate = [this](rtl::TObject*) { seenReference = *reference; };
  }
  // CreateForm passes the constructor just an owner, so the address of the test's variable travels
  // through this static. It must be set before CreateForm, because OnCreate dereferences it.
  static inline TSelfRef** reference = nullptr;
  TSelfRef* seenReference = nullptr;
};

// If the reference were stored after OnCreate ran, seenReference would be null.
TEST_F(FormTest, ReferenceIsSetBeforeOnCreate) {
  TSelfRef* Form1 = nullptr;
  TSelfRef::reference = &Form1;
  app.CreateForm(&Form1);
  ASSERT_NE(Form1, nullptr);
  EXPECT_EQ(Form1->seenReference, Form1);
}

// The widget Tab moves to from `w`: the next one in the focus chain that takes focus by Tab.
QWidget* NextTabStop(QWidget* w) {
  // The focus chain is a ring, so the walk ends on returning to w, and w itself is the answer when
  // no other widget takes Tab. The policy is tested as a bit, because Qt's stronger policies
  // include TabFocus.
  for (QWidget* next = w->nextInFocusChain(); next != w; next = next->nextInFocusChain())
    if (next->focusPolicy() & Qt::TabFocus) return next;
  return w;
}

TEST_F(FormTest, TabOrderFollowsTheStoredOrder) {
  TTestForm* form = app.CreateForm<TTestForm>();
  // Button2 (4), Button1 (6), CheckBox1 (13); the label takes no focus.
  EXPECT_EQ(NextTabStop(form->Button2->Widget()), form->Button1->Widget());
  EXPECT_EQ(NextTabStop(form->Button1->Widget()), form->CheckBox1->Widget());
  // Moving Button2 from 4 to 20 puts it behind CheckBox1 (13), giving 6, 13, 20. The new order
  // must apply at once, without a call of UpdateTabOrder here.
  form->Button2->SetTabOrder(20);
  EXPECT_EQ(NextTabStop(form->Button1->Widget()), form->CheckBox1->Widget());
  EXPECT_EQ(NextTabStop(form->CheckBox1->Widget()), form->Button2->Widget());
}

TEST_F(FormTest, DestroyingTheFormDestroysItsControlsAndTheirWidgets) {
  TTestForm* form = app.CreateForm<TTestForm>();
  // A QPointer turns null when its object is deleted, so the widgets can be checked after the form
  // is gone.
  QPointer<QWidget> button = form->Button1->Widget();
  QPointer<QWidget> window = form->Widget();
  // Deleting by hand is allowed although the application owns the form: the form must withdraw
  // from it, leaving no main form and no components.
  delete form;
  EXPECT_TRUE(button.isNull());
  EXPECT_TRUE(window.isNull());
  EXPECT_EQ(app.MainForm(), nullptr);
  EXPECT_EQ(app.ComponentCount(), 0);
}

TEST_F(FormTest, ControlOwnedElsewhereOutlivesTheFormItIsShownOn) {
  TTestForm* form = app.CreateForm<TTestForm>();
  // No owner, only a parent set below. Qt deletes child widgets with their parent, so this label's
  // widget survives only if it is detached before the form's widget goes.
  ui::TLabel stray(nullptr);
  stray.SetParent(form);
  EXPECT_EQ(stray.Widget()->parentWidget(), form->Widget());
  ASSERT_EQ(form->Controls().back(), &stray);
  delete form;
  EXPECT_EQ(stray.Parent(), nullptr);
  ASSERT_NE(stray.Widget(), nullptr);
  EXPECT_EQ(stray.Widget()->parentWidget(), nullptr);
  EXPECT_FALSE(stray.Widget()->isVisible());
  stray.SetText("still usable");
}

TEST_F(FormTest, DeletingAControlEarlyTakesItOffTheForm) {
  TTestForm* form = app.CreateForm<TTestForm>();
  const std::size_t before = form->Controls().size();
  QPointer<QWidget> widget = form->CheckBox1->Widget();
  delete form->CheckBox1;
  EXPECT_TRUE(widget.isNull());
  EXPECT_EQ(form->Controls().size(), before - 1);
  EXPECT_EQ(form->FindComponent("CheckBox1"), nullptr);
  // Walks the remaining controls; a deleted one still listed would be used after its end.
  form->UpdateTabOrder();
}

TEST_F(FormTest, HiddenControlStaysHiddenWhenTheFormShows) {
  TTestForm* form = app.CreateForm<TTestForm>();
  // Showing a Qt window also shows its children except those hidden explicitly, so a visibility
  // set before Show must reach the widget.
  form->Button2->SetVisible(false);
  form->Show();
  EXPECT_FALSE(form->Button2->Widget()->isVisible());
  EXPECT_TRUE(form->Button1->Widget()->isVisible());
  form->Button2->SetVisible(true);
  EXPECT_TRUE(form->Button2->Widget()->isVisible());
}

// Every character of the window's Chinese captions has a glyph in the font the label uses
// (glyph 0 is the "missing" box).
TEST_F(FormTest, ChineseCaptionsHaveGlyphs) {
  TTestForm* form = app.CreateForm<TTestForm>();
  for (const char* text : {"使用 FDTalbe + filter 過濾", "使用FDQuery + 指定SQL.Text 過濾",
                           "使用TvrlMemTable + filter 過濾", "建立SQLITE 資料庫", "檔案已存在", "建立成功"}) {
    QTextLayout layout(QString::fromUtf8(text), form->Label1->Widget()->font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const auto runs = layout.glyphRuns();
    // Without any runs the loops below would check nothing and the test would pass emptily.
    ASSERT_FALSE(runs.isEmpty()) << text;
    // Text that needs a fallback font is split into several runs, so mixed Latin and Chinese text
    // needs all of them checked.
    for (const QGlyphRun& run : runs)
      for (quint32 glyph : run.glyphIndexes()) EXPECT_NE(glyph, 0u) << text << " in " << run.rawFont().familyName().toStdString();
  }
}

// The window system appends an application display name, once one is set, to every window title
// ("Form1 — Project1"); the title bar must read the caption alone, so none is set. Without one,
// Qt answers with the application name, whatever it is.
TEST_F(FormTest, TheTitleBarShowsTheCaptionAlone) {
  TTestForm* form = app.CreateForm<TTestForm>();
  form->Show();
  app.SetTitle("Project1");
  const QString name = QCoreApplication::applicationName();
  // If a display name had been set, Qt would answer with that instead of "probe". The old name is
  // put back because the QApplication serves the whole test process.
  QCoreApplication::setApplicationName("probe");
  EXPECT_EQ(QGuiApplication::applicationDisplayName().toStdString(), "probe");
  QCoreApplication::setApplicationName(name);
  EXPECT_EQ(form->Widget()->windowTitle().toStdString(), "Form1");
  EXPECT_EQ(app.Title(), "Project1");
}

}  // namespace
