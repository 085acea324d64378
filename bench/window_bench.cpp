// The main window with a large phrase table: how long each button and check box of the three
// columns takes to settle, and how much memory the program needs.
//
//   window_bench [--here] [rows ...]        (default: 100000 1000000)
//
// For each row count a child process generates the phrase database (DTYPE J or E, DNO, runs of
// PHRASE, NUM, a small PNG picture on every 100th row), opens the real window offscreen over it
// and, in that one program, clicks through the columns as a user would (fill each list, tick its
// filter box, untick it; at the end Button3 once more): each action is timed from the click until
// the click's handler returned and the list was painted, in wall time and in the processor time
// the program used meanwhile, and set against its goal (under 0.2 s up to 100,000 rows; under 1 s
// beyond, Button3, which copies and saves, under 2 s). The progress column counts the repaints of
// the progress window an action showed. The parent prints the child's peak resident size
// (ru_maxrss) against its goal (120 MB up to 100,000 rows, 400 MB beyond; MB = 10^6 bytes), and
// the peak above what the program held once the database was generated (the generated rows'
// trip through SQLite). Set QT_QPA_PLATFORM yourself to watch it on a display; offscreen is the
// default.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QListView>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "ui/application.h"
#include "ui/dialogs.h"
#include "ui/progress.h"

namespace fs = std::filesystem;

namespace {

std::string Png(int size, QRgb colour) {
  QImage image(size, size, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE) {
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

// The phrase table of `rows` rows, written with SQLite itself in one transaction.
void WritePhraseDb(const fs::path& file, int rows) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(file.c_str(), &db), db, "open");
  Check(sqlite3_exec(db,
                     "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN; "
                     "CREATE TABLE [PHRASE] ([DTYPE] TEXT, [DNO] TEXT, [PHRASE] TEXT, [NUM] FLOAT, [PICT1] BLOB)",
                     nullptr, nullptr, nullptr),
        db, "create");
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO PHRASE VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr), db, "prepare");
  const std::string pictures[] = {Png(16, qRgb(200, 0, 0)), Png(16, qRgb(0, 0, 200)), Png(16, qRgb(0, 150, 0))};
  unsigned seed = 12345;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  int phrase = 0;
  for (int i = 0; i < rows; ++i) {
    if (next() % 5 == 0) phrase = static_cast<int>(next() % 5000);
    const std::string dtype = next() % 3 == 0 ? "J" : "E";
    const std::string dno = dtype + std::to_string(1000000 + i).substr(1);
    const std::string text = "一帆風順 phrase " + std::to_string(phrase);
    sqlite3_bind_text(insert, 1, dtype.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, dno.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(insert, 4, i * 0.5);
    if (i % 100 == 0) {
      const std::string& p = pictures[(i / 100) % 3];
      sqlite3_bind_blob(insert, 5, p.data(), static_cast<int>(p.size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(insert, 5);
    }
    Check(sqlite3_step(insert), db, "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
}

// Processor time the process has used, in ms: on a shared machine it moves less than the wall
// time, which waits for the other programs too.
double CpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The resident size now, in KiB (what the program holds after an action, where the peak column
// shows the most it ever held).
long ResidentKiB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The goals, in ms and MiB.
double ActionGoalMs(int rows, bool copies) { return rows <= 100000 ? 200.0 : copies ? 2000.0 : 1000.0; }
double PeakGoalMiB(int rows) { return (rows <= 100000 ? 120e6 : 400e6) / (1 << 20); }
const char* Verdict(bool met) { return met ? "ok" : "MISSED"; }

// The child: one window over `rows` rows; prints one line per action.
int RunWindow(int rows) {
  const fs::path root = fs::temp_directory_path() / ("window_bench_" + std::to_string(getpid()));
  fs::create_directories(root / "test");
  WritePhraseDb(root / "test" / "PHRASE.SDB", rows);
  const long beforeWindow = PeakKiB();

  std::vector<std::string> messages;
  ui::SetMessageDialogHook([&messages](const std::string& text) { messages.push_back(text); });
  int progressPaints = 0;
  ui::SetProgressObserver([&progressPaints](const ui::TProgressState&) { ++progressPaints; });
  int status = 0;
  {
    ui::TApplication application;
    application.Initialize();
    auto* form = new TForm1(&application, root);
    form->Show();
    form->DoCreate();
    QApplication::processEvents();
    struct Action {
      const char* name;
      ui::TControl* control;
      ui::TListView* list;
      bool copies;
    } actions[] = {
        {"Button1 (table)", form->Button1, form->ListView1, false},
        {"CheckBox1 on", form->CheckBox1, form->ListView1, false},
        {"CheckBox1 off", form->CheckBox1, form->ListView1, false},
        {"Button2 (query)", form->Button2, form->ListView2, false},
        {"CheckBox2 on", form->CheckBox2, form->ListView2, false},
        {"CheckBox2 off", form->CheckBox2, form->ListView2, false},
        {"Button3 (copy, save)", form->Button3, form->ListView3, true},
        {"CheckBox3 on", form->CheckBox3, form->ListView3, false},
        {"CheckBox3 off", form->CheckBox3, form->ListView3, false},
        {"Button3 again", form->Button3, form->ListView3, true},
    };
    std::printf("%-24s %9s %9s %9s %7s %10s %10s %10s %9s\n", "action", "ms", "cpu ms", "goal ms", "", "list rows",
                "MiB after", "peak MiB", "progress");
    int missed = 0;
    for (const Action& a : actions) {
      progressPaints = 0;
      const auto start = std::chrono::steady_clock::now();
      const double cpuStart = CpuMs();
      try {
        if (auto* box = dynamic_cast<ui::TCheckBox*>(a.control))
          box->SetIsChecked(!box->IsChecked());
        else
          static_cast<ui::TButton*>(a.control)->Click();
      } catch (const std::exception& e) {
        messages.push_back(e.what());
      }
      a.list->ListView()->repaint();
      QApplication::processEvents();
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      const double goal = ActionGoalMs(rows, a.copies);
      missed += ms >= goal;
      std::printf("%-24s %9.1f %9.1f %9.0f %7s %10d %10.1f %10.1f %9d\n", a.name, ms, CpuMs() - cpuStart, goal,
                  Verdict(ms < goal), a.list->ItemCount(), ResidentKiB() / 1024.0, PeakKiB() / 1024.0, progressPaints);
      std::fflush(stdout);
    }
    std::printf("actions over their goal: %d of %zu (wall time; a busy machine adds to it)\n", missed,
                std::size(actions));
    if (!messages.empty()) {
      std::fprintf(stderr, "the window reported: %s\n", messages.front().c_str());
      status = 1;
    }
    std::printf("phrase.bin: %.1f MiB; peak before the window (database generated): %.1f MiB; the window's peak "
                "above that: %.1f MiB\n",
                static_cast<double>(fs::file_size(root / "test" / "phrase.bin")) / (1 << 20), beforeWindow / 1024.0,
                (PeakKiB() - beforeWindow) / 1024.0);
    std::fflush(stdout);   // the child ends with _exit, which flushes nothing
  }
  fs::remove_all(root);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  // --here: every window runs in this process, one after another, for a profiler that follows
  // no child (the peak column then holds the largest so far).
  bool here = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--here") here = true;
    else counts.push_back(std::atoi(argv[i]));
  }
  if (counts.empty()) counts = {100000, 1000000};
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int status = 0;
  for (int rows : counts) {
    std::printf("== %d rows\n", rows);
    std::fflush(stdout);
    if (here) {
      status |= RunWindow(rows);
      continue;
    }
    const pid_t pid = fork();
    if (pid == 0) _exit(RunWindow(rows));
    int child = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &child, 0, &usage) != pid) {
      std::fprintf(stderr, "could not run the window\n");
      return 1;
    }
    const double peak = usage.ru_maxrss / 1024.0, goal = PeakGoalMiB(rows);
    std::printf("program peak: %.1f MiB (%.1f MB), goal under %.1f MiB (%.0f MB): %s\n\n", peak, peak * 1.048576,
                goal, goal * 1.048576, Verdict(peak < goal));
    if (!WIFEXITED(child) || WEXITSTATUS(child) != 0) status = 1;
  }
  return status;
}
