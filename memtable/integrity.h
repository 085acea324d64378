#pragma once
// IntegrityCheck: a table's record store and indexes held to the rules every operation must leave
// them in, in any build, as a report rather than an exception: for tools that look at a table a
// file or a user produced (vrltable check) and for callers that want to know before they go on.
//
// It runs the store's and each index's CheckInvariants (store_check.cpp, index_check.cpp), which
// stop at the first thing broken: the report names at most one problem of the store and one of
// each index. A dirty index is not checked (it is rebuilt before anything reads it), nor is one
// whose build waits for its first reader (a load leaves those); the report counts them. The check takes the store lock for each part, changes nothing and must run on the
// table's own thread (filter expressions are evaluated). It raises only what an evaluation or an
// allocation raises; a broken invariant is a problem in the report.
#include <cstdint>
#include <string>
#include <vector>

namespace vrl {

class TvrlCustomMemTable;

struct TvrlIntegrityReport {
  bool Ok = true;
  std::vector<std::string> Problems;   // one text per broken part, as CheckInvariants words it
  intptr_t Slots = 0;                  // the store's slots, free ones included
  int IndexesChecked = 0;
  int DirtyIndexes = 0;                // not checked
};

TvrlIntegrityReport IntegrityCheck(const TvrlCustomMemTable& table);

}  // namespace vrl
