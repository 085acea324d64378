#pragma once
// Small scope guards that put things back when an operation ends, however it ends, so that no
// operation restores state by hand in a catch block.
//
//   TvrlOnExit(f)          runs f when the scope ends.
//   TvrlOnFailure(f)       runs f only when the scope is left by an exception (a rollback).
//   TvrlControlsDisabled   DisableControls now, EnableControls at the end.
//   RaisingOutOfMemory(f)  runs f; a std::bad_alloc leaves it as rtl::EOutOfMemory.
// Records in flight are held by TvrlRecordPtr (memtable/store.h), which frees them through the
// store unless ownership moves on.
//
// A guard's own action may throw when the scope ends normally (a progress handler, say): that
// exception reaches the caller as the operation's outcome. While an exception is already on its
// way, a second one from the guard is swallowed so the first one is reported.
#include <exception>
#include <new>
#include <utility>

#include "db/dataset.h"
#include "rtl/exceptions.h"

namespace vrl {

// Runs `f` at the end of a scope that started with `uncaughtAtStart` exceptions in flight: its
// exception passes when the scope ends normally and is swallowed while another one unwinds.
template <typename F>
void RunAtScopeEnd(int uncaughtAtStart, F& f) noexcept(false) {
  if (std::uncaught_exceptions() > uncaughtAtStart) {
    try {
      f();
    } catch (...) {
      // The exception already leaving the scope is the one to report.
    }
    return;
  }
  f();
}

// Clean-up steps run one after the other: every step runs, whichever of them throws, and the
// first failure is raised by Finish (FinishUnlessUnwinding: unless another exception has been on
// its way since `uncaughtAtStart`, which then is the one to report).
class TvrlCleanupSteps {
public:
  template <typename F>
  void Step(F&& f) {
    try {
      f();
    } catch (...) {
      if (!first_) first_ = std::current_exception();
    }
  }
  void Finish() {
    if (first_) std::rethrow_exception(first_);
  }
  void FinishUnlessUnwinding(int uncaughtAtStart) {
    if (std::uncaught_exceptions() <= uncaughtAtStart) Finish();
  }

private:
  std::exception_ptr first_;
};

template <typename F>
class TvrlOnExit {
public:
  explicit TvrlOnExit(F f) : f_(std::move(f)), uncaught_(std::uncaught_exceptions()) {}
  ~TvrlOnExit() noexcept(false) { RunAtScopeEnd(uncaught_, f_); }
  TvrlOnExit(const TvrlOnExit&) = delete;
  TvrlOnExit& operator=(const TvrlOnExit&) = delete;

private:
  F f_;
  int uncaught_;
};

template <typename F>
class TvrlOnFailure {
public:
  explicit TvrlOnFailure(F f) : f_(std::move(f)), uncaught_(std::uncaught_exceptions()) {}
  ~TvrlOnFailure() {
    if (std::uncaught_exceptions() > uncaught_) RunAtScopeEnd(uncaught_, f_);
  }
  TvrlOnFailure(const TvrlOnFailure&) = delete;
  TvrlOnFailure& operator=(const TvrlOnFailure&) = delete;

private:
  F f_;
  int uncaught_;
};

class TvrlControlsDisabled {
public:
  explicit TvrlControlsDisabled(db::TDataSet& dataSet) : dataSet_(dataSet) { dataSet_.DisableControls(); }
  ~TvrlControlsDisabled() noexcept(false) {
    auto enable = [this] { dataSet_.EnableControls(); };
    RunAtScopeEnd(uncaught_, enable);
  }
  TvrlControlsDisabled(const TvrlControlsDisabled&) = delete;
  TvrlControlsDisabled& operator=(const TvrlControlsDisabled&) = delete;

private:
  db::TDataSet& dataSet_;
  int uncaught_ = std::uncaught_exceptions();
};

// Runs `f` at an operation boundary where the framework hands errors to handlers that catch the
// runtime's exceptions (OnPostError, OnDeleteError, the application's default handling): memory a
// standard container could not get reaches them as rtl::EOutOfMemory, like the engine's own.
template <typename F>
decltype(auto) RaisingOutOfMemory(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    rtl::OutOfMemoryError();
  }
}

}  // namespace vrl
