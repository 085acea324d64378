#pragma once
// The compiled form of a filter expression: a little-endian byte buffer of fixed-size node records
// followed by a literal area. The compiler (db/filter_compiler.h) writes it; evaluators
// (db/filter_eval.h and the in-memory table's) read it. Both sides share the numbers below.
//
// Buffer layout (every number little-endian, every offset 16-bit, so a buffer is at most 65535
// bytes):
//   0  u16  version               kFilterVersion (readers ignore it)
//   2  u16  total size in bytes   (readers ignore it)
//   4  u16  node count            always 65535 (readers ignore it)
//   6  u16  node area start       always kNodeAreaStart; readers assume it
//   8  u16  literal area start    offset of the literal area from the buffer start
//   10 ...  node area; the root node is the first node
//   ...     literal area: field names, function names and constant values
// A node: u32 node class (low byte significant), u32 operator (low byte significant), then u16
// operands. An operand naming a node holds its offset from the node area start (the root is 0, so
// 0 also serves as "no node" where a chain ends); an operand naming a literal holds its offset from
// the literal area start.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "db/fieldtypes.h"

namespace db {

// Operators, in the dataset framework's published order: the numbers are stored in buffers and
// appear in error messages ("Operator not supported (%d).").
enum TCANOperator : uint8_t {
  coNOTDEFINED,  // 0
  coISBLANK,     // 1
  coNOTBLANK,    // 2
  coEQ,          // 3
  coNE,          // 4
  coGT,          // 5
  coLT,          // 6
  coGE,          // 7
  coLE,          // 8
  coNOT,         // 9
  coAND,         // 10
  coOR,          // 11
  coTUPLE2,      // 12
  coFIELD2,      // 13
  coCONST2,      // 14
  coMINUS,       // 15
  coADD,         // 16
  coSUB,         // 17
  coMUL,         // 18
  coDIV,         // 19
  coMOD,         // 20
  coREM,         // 21
  coSUM,         // 22
  coCOUNT,       // 23
  coMIN,         // 24
  coMAX,         // 25
  coAVG,         // 26
  coCONT,        // 27
  coUDF2,        // 28
  coCONTINUE2,   // 29
  coLIKE,        // 30
  coIN,          // 31
  coLIST2,       // 32
  coUPPER,       // 33
  coLOWER,       // 34
  coFUNC2,       // 35
  coLISTELEM2,   // 36
  coASSIGN       // 37
};

// Node classes. Operands per class:
//   nodeUNARY    1 operand:  operand node
//   nodeBINARY   2 operands: left node, right node (coIN: a list element node)
//   nodeCOMPARE  4 operands: case-insensitive flag (1 = upper-case both sides), number of leading
//                            characters to compare (0 = all), left node, right node
//   nodeFIELD    2 operands: field number (informational), literal offset of the field name
//   nodeCONST    3 operands: type code, value size in bytes, literal offset of the value
//   nodeFUNC     2 operands: literal offset of the function name, argument list node or 0
//   nodeLISTELEM 2 operands: value node, next list element node or 0
enum TNodeClass : uint8_t {
  nodeNULL = 0,
  nodeUNARY = 1,
  nodeBINARY = 2,
  nodeCOMPARE = 3,
  nodeFIELD = 4,
  nodeCONST = 5,
  nodeTUPLE = 6,
  nodeCONTINUE = 7,
  nodeUDF = 8,
  nodeRESERVED = 9,
  nodeFUNC = 10,
  nodeLISTELEM = 11
};

// Options of the expression compiler. Filters use poExtSyntax (function calls); the others belong
// to expression kinds this framework does not compile and are accepted without effect.
enum class TParserOption : uint8_t {
  poExtSyntax,
  poAggregate,
  poDefaultExpr,
  poUseOrigNames,
  poFieldNameGiven,
  poFieldDepend
};
using TParserOptions = rtl::EnumSet<TParserOption>;

// Constant type codes (operand 0 of a constant node) the evaluators decode. A code names the
// layout of the value in the literal area.
namespace constcode {
inline constexpr uint16_t kText = 1;            // zero-terminated single-byte (UTF-8) text
inline constexpr uint16_t kInt16 = 2;
inline constexpr uint16_t kInt32 = 3;
inline constexpr uint16_t kUInt16 = 4;
inline constexpr uint16_t kBoolean = 5;         // 16-bit word, non-zero meaning true
inline constexpr uint16_t kFloat = 6;           // 8-byte double
inline constexpr uint16_t kFloatAlt = 7;
inline constexpr uint16_t kBcd = 8;             // leading bytes of a 34-byte BCD
inline constexpr uint16_t kDate = 9;            // i32 day number (0001-01-01 is day 1)
inline constexpr uint16_t kTime = 10;           // i32 milliseconds since midnight
inline constexpr uint16_t kDateTime = 11;       // double milliseconds since the start of year 1
inline constexpr uint16_t kInt32Alt = 14;
inline constexpr uint16_t kTextAlt1 = 23;
inline constexpr uint16_t kInt64 = 25;
inline constexpr uint16_t kSQLTimeStamp = 36;   // 16-byte SQL time stamp
inline constexpr uint16_t kBcdAlt = 37;
inline constexpr uint16_t kSQLTimeStampAlt = 40;
inline constexpr uint16_t kTextAlt2 = 41;
inline constexpr uint16_t kUInt32 = 42;         // first 32 bits, unsigned
inline constexpr uint16_t kInt8 = 43;           // first byte, signed
inline constexpr uint16_t kUInt8 = 44;          // first byte, unsigned
inline constexpr uint16_t kExtended = 45;       // 10-byte 80-bit extended float
inline constexpr uint16_t kSingle = 51;         // 4-byte float
inline constexpr uint16_t kWideText = 4103;     // u16 byte count n, then n bytes of UTF-16LE
}  // namespace constcode

inline constexpr uint16_t kFilterVersion = 2;
inline constexpr size_t kFilterHeaderSize = 10;
inline constexpr size_t kNodeAreaStart = kFilterHeaderSize;
inline constexpr size_t kNodeHeaderSize = 8;      // class u32 + operator u32
inline constexpr size_t kMaxFilterBufferSize = 0xFFFF;
inline constexpr size_t kBcdConstSize = 18;       // leading bytes of a TBcd written for code 8
// Deepest chain of nodes a buffer may hold (compiler and evaluators agree on it), so that walking a
// buffer recursively stays far from the end of the stack whatever the text or buffer.
inline constexpr int kMaxFilterDepth = 1024;

// Maps each field type to the constant type code under which a constant compared with a field of
// that type is stored. A dataset passes its own map to the compiler; the default is the identity.
using TFilterFieldMap = std::array<uint16_t, kFieldTypeCount>;
const TFilterFieldMap& DefaultFilterFieldMap();

constexpr size_t NodeSize(int operandCount) { return kNodeHeaderSize + 2 * size_t(operandCount); }

// Unaligned little-endian access (the buffers are byte arrays; the host is little-endian, which
// the static_assert in filter_nodes.cpp checks).
inline uint16_t ReadU16(const uint8_t* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
inline uint32_t ReadU32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
inline void WriteU16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void WriteU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace db
