#pragma once
// A plain model of one stored record's history by the engine's versioning rules (memtable.h,
// docs/ARCHITECTURE.md): its values, status, transaction level and prior versions, newest first.
// The randomised tests keep one per row and compare what the table shows (ShownRow) with it.
#include <deque>

#include "memtable/memtable.h"

namespace memtest {

template <class Values>
struct ModelRecord {
  using US = vrl::TUpdateStatus;
  struct Version {
    Values v;
    US status;
    int level;
  };

  Values v;
  US status;
  int level;
  std::deque<Version> prior;

  // A post that changed something at transaction level `at`; mode "1 since check point" keeps
  // only the first prior version.
  void Edit(const Values& values, bool versioning, bool modeAll, int at) {
    if (versioning) {
      if (modeAll || prior.empty()) prior.push_front({v, status, level});
      if ((!prior.empty() && at > prior.front().level) || status == US::usUnmodified) status = US::usModified;
    } else if (status != US::usInserted) {
      status = US::usModified;
    }
    v = values;
    level = at;
  }
  // A delete while versioning is on (without versioning the record simply goes).
  void Delete(int at) {
    prior.push_front({v, status, level});
    status = US::usDeleted;
    level = at;
  }
  enum class Undone { Nothing, Gone, Restored };
  // An undo while versioning is on: an inserted record goes, a changed one gets its prior version
  // back, one without any stays as it is.
  Undone Undo() {
    if (status == US::usUnmodified) return Undone::Nothing;
    if (status == US::usInserted) return Undone::Gone;
    if (prior.empty()) return Undone::Nothing;
    takePrior();
    return Undone::Restored;
  }
  // The rollback of transaction level `at` (above 0); false when the record goes with it.
  bool Rollback(int at) {
    while (level >= at) {
      if (status == US::usInserted) return false;
      if (status == US::usUnmodified || prior.empty()) {
        level = at - 1;
        break;
      }
      takePrior();
    }
    return true;
  }
  // The commit of transaction level `at` (above 0) moves its changes and versions one level down.
  void Commit(int at) {
    if (level >= at) level = at - 1;
    for (Version& p : prior)
      if (p.level >= at) p.level = at - 1;
  }

private:
  void takePrior() {
    v = prior.front().v;
    status = prior.front().status;
    level = prior.front().level;
    prior.pop_front();
  }
};

// What a table shows of one row.
template <class Values>
struct ShownRow {
  int id;
  Values v;
  vrl::TUpdateStatus status;
  bool operator==(const ShownRow&) const = default;
};

}  // namespace memtest
