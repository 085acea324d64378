/*
 * Supplies the filter tests with byte buffers from two sources. Compile runs the real expression
 * parser over filter text, while the small node helpers build a tree of E values by hand, which
 * can also describe nodes the parser would never write. Layout turns such a tree into bytes in one
 * recursive pass, filling a node area and a literal area and putting the header in front. Both
 * ways rely on ResolveTestField, so field numbers and spellings agree between compiled and
 * hand-made buffers.
 */
#pragma once
// Shared pieces of the filter tests: a field catalogue for the compiler and a builder of expected
// node buffers written as nested node descriptions (laid out root first, operands in order).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/filter_compiler.h"
#include "db/filter_nodes.h"

namespace filter_test {

using namespace db;

// Fields every test may name. "T_ftXxx" names a field of that type (e.g. T_ftSmallint).
inline bool ResolveTestField(std::string_view name, TFilterFieldInfo& info) {
  struct F { const char* name; TFieldType type; };
  // The position gives the field number, starting at 1: DTYPE is 1, NAME 2, X 3. Inserting an
  // entry in the middle renumbers those after it.
  static const F kFields[] = {
      {"DTYPE", ftString}, {"NAME", ftString},  {"X", ftInteger},   {"N", ftInteger},
      {"A", ftInteger},    {"B", ftInteger},    {"FLAG", ftBoolean}, {"BORN", ftDate},
      {"W", ftWideString}, {"PIC", ftBlob},     {"MEMO", ftWideMemo}, {"NUM", ftFloat},
      {"V", ftVariant},    {"DS", ftDataSet},   {"My Field", ftString}, {"名稱", ftString}};
  // Folds ASCII letters only, so the UTF-8 bytes of a name such as "名稱" must match exactly.
  auto same = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      char x = a[i], y = b[i];
      if (x >= 'a' && x <= 'z') x = char(x - 32);
      if (y >= 'a' && y <= 'z') y = char(y - 32);
      if (x != y) return false;
    }
    return true;
  };
  for (size_t i = 0; i < std::size(kFields); ++i)
    if (same(name, kFields[i].name)) {
      info.Name = kFields[i].name;
      info.DataType = kFields[i].type;
      info.FieldNo = int(i + 1);
      return true;
    }
  // These names are matched with exact case. Their numbers start at 100, clear of the catalogue's,
  // and info is left untouched when nothing matches.
  for (int t = 0; t < kFieldTypeCount; ++t)
    if (name == std::string("T_") + FieldTypeName(TFieldType(t))) {
      info.Name = std::string(name);
      info.DataType = TFieldType(t);
      info.FieldNo = 100 + t;
      return true;
    }
  return false;
}

// An unknown name gives -1, which Num turns into 65535 when Field writes it.
inline int FieldNoOf(std::string_view name) {
  TFilterFieldInfo info;
  return ResolveTestField(name, info) ? info.FieldNo : -1;
}

// ---- Expected buffers ---------------------------------------------------------------------------

struct E;
using Bytes = std::vector<uint8_t>;
struct Lit { Bytes bytes; };
// An operand: a plain number, a node (its offset is written) or a literal (its offset is written).
using Operand = std::variant<uint16_t, std::vector<E>, Lit>;

// A child is kept in a vector of one element because E is still incomplete where Operand is
// declared. Class and operator are bytes here but take 32 bits each in the buffer.
struct E {
  uint8_t cls;
  uint8_t op;
  std::vector<Operand> operands;
};

inline Operand Num(int v) { return uint16_t(v); }
inline Operand Child(E e) { return std::vector<E>{std::move(e)}; }

inline Bytes Z(std::string_view s) {  // zero-terminated text
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}
template <typename T>
Bytes Raw(T v, size_t size = sizeof(T)) {
  // A size larger than the type leaves zeros behind the value; a smaller one cuts it off. Bytes
  // are in the machine's order.
  Bytes b(size, 0);
  std::memcpy(b.data(), &v, std::min(size, sizeof(T)));
  return b;
}

inline E Field(std::string_view name) {
  return {nodeFIELD, coFIELD2, {Num(FieldNoOf(name)), Lit{Z(name)}}};
}
inline E Const(int code, Bytes value) {
  // Taken before the value is moved into the literal, which would leave nothing to measure. For
  // Str the size includes the terminating zero, so "J" counts 2.
  const int size = int(value.size());
  return {nodeCONST, coCONST2, {Num(code), Num(size), Lit{std::move(value)}}};
}
inline E Str(std::string_view s) { return Const(constcode::kText, Z(s)); }
inline E Int(int32_t v) { return Const(constcode::kInt32, Raw(v)); }
inline E Bin(TCANOperator op, E l, E r) { return {nodeBINARY, op, {Child(std::move(l)), Child(std::move(r))}}; }
inline E Un(TCANOperator op, E x) { return {nodeUNARY, op, {Child(std::move(x))}}; }
inline E Cmp(TCANOperator op, int ci, int partial, E l, E r) {
  return {nodeCOMPARE, op, {Num(ci), Num(partial), Child(std::move(l)), Child(std::move(r))}};
}
// Needs at least one value, since back() of an empty vector is undefined; Func therefore handles a
// call without arguments itself. A next offset of 0 ends the chain.
inline E List(std::vector<E> values) {
  // Built back to front: each element holds its value and the rest of the chain.
  E tail{nodeLISTELEM, coLISTELEM2, {Child(values.back()), Num(0)}};
  for (size_t i = values.size() - 1; i-- > 0;)
    tail = E{nodeLISTELEM, coLISTELEM2, {Child(values[i]), Child(tail)}};
  return tail;
}
inline E Func(std::string_view name, std::vector<E> args) {
  if (args.empty()) return {nodeFUNC, coFUNC2, {Lit{Z(name)}, Num(0)}};
  return {nodeFUNC, coFUNC2, {Lit{Z(name)}, Child(List(std::move(args)))}};
}

// For Bin(coEQ, Field("X"), Int(1)) the nodes land at 0, 12 and 24 and take 38 bytes. The literals
// "X" with its zero and the number take 6, so the literal area starts at 48 and the buffer has 54
// bytes.
inline Bytes Layout(const E& root) {
  Bytes nodes, lits;
  struct Put {
    Bytes& nodes;
    Bytes& lits;
    size_t operator()(const E& e) {
      const size_t at = nodes.size();
      // Room is reserved before the children are visited, which puts a parent in front of them.
      // The storage may move as they are added, so the node is addressed by index and never
      // through a kept pointer.
      nodes.resize(at + NodeSize(int(e.operands.size())), 0);
      WriteU32(&nodes[at], e.cls);
      WriteU32(&nodes[at + 4], e.op);
      for (size_t i = 0; i < e.operands.size(); ++i) {
        size_t v = 0;
        if (auto* n = std::get_if<uint16_t>(&e.operands[i])) v = *n;
        if (auto* c = std::get_if<std::vector<E>>(&e.operands[i])) v = (*this)(c->front());
        if (auto* l = std::get_if<Lit>(&e.operands[i])) {
          v = lits.size();
          lits.insert(lits.end(), l->bytes.begin(), l->bytes.end());
        }
        WriteU16(&nodes[at + 8 + 2 * i], uint16_t(v));
      }
      return at;
    }
  };
  Put{nodes, lits}(root);
  Bytes buf(10 + nodes.size() + lits.size());
  WriteU16(&buf[0], 2);
  WriteU16(&buf[2], uint16_t(10 + nodes.size() + lits.size()));
  WriteU16(&buf[4], 0xFFFF);
  WriteU16(&buf[6], 10);
  WriteU16(&buf[8], uint16_t(10 + nodes.size()));
  std::copy(nodes.begin(), nodes.end(), buf.begin() + 10);
  std::copy(lits.begin(), lits.end(), buf.begin() + 10 + static_cast<std::ptrdiff_t>(nodes.size()));
  return buf;
}

inline Bytes Compile(std::string_view text, TFilterOptions options = {},
                     const TFilterFieldMap& map = DefaultFilterFieldMap()) {
  // The parser gets the same resolver as RecordFilter, so a name that compiles also resolves when
  // the buffer is prepared.
  TExprParser p(text, options, {TParserOption::poExtSyntax}, ResolveTestField, map);
  return p.FilterData();
}

}  // namespace filter_test
