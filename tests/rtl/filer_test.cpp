// Binary properties kept with a stored description: written for the components that have data,
// read back into the components of the same names, malformed descriptions refused.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rtl/component.h"
#include "rtl/exceptions.h"
#include "rtl/filer.h"
#include "rtl/streams.h"

namespace {

using namespace rtl;

// Keeps one byte string as the property "Blob"; remembers what it read and when Loaded ran.
class Keeper : public TComponent {
public:
  using TComponent::TComponent;
  // Bytes to be written. While it is empty the property is declared as having no data, so nothing
  // is stored for this component.
  std::string kept;
  // Starts as a marker rather than as an empty string, so a reader that never ran can be told from
  // one that received zero bytes.
  std::string read = "(none)";
  bool readWhileLoading = false;
  int loadedCalls = 0;
  void DefineProperties(TFiler& filer) override {
    TComponent::DefineProperties(filer);
    // One declaration serves both directions. The last argument tells only whether there is
    // something to write; the reading callback must be registered even when kept is empty, because
    // the receiving components in the round trip start out that way.
    filer.DefineBinaryProperty(
        "Blob",
        [this](TStream& s) {
          read.assign(static_cast<size_t>(s.Size()), '\0');
          s.ReadBuffer(read.data(), s.Size());
          // Sampled inside the callback, since the test itself can look at the state only after
          // the whole load has ended.
          readWhileLoading = ComponentState().Contains(TComponentStateItem::csReading);
        },
        [this](TStream& s) { s.WriteBuffer(kept.data(), static_cast<int64_t>(kept.size())); }, !kept.empty());
  }
  void Loaded() override {
    TComponent::Loaded();
    ++loadedCalls;
  }
};

// Returns a copy of the image, because Memory() points into a stream that is destroyed on return.
std::vector<uint8_t> Written(TComponent& root) {
  TBytesStream s;
  WriteComponentData(root, s);
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

TEST(ComponentData, RoundTripReachesTheComponentsOfTheSameNames) {
  Keeper form(nullptr);
  auto* a = new Keeper(&form);
  a->SetName("A");
  auto* b = new Keeper(&form);
  b->SetName("B");
  auto* quiet = new Keeper(&form);
  quiet->SetName("Quiet");
  form.kept = "root bytes";
  // The length is given because the string would otherwise end at the NUL, after 4 of the 9 bytes.
  a->kept = std::string("zero\0byte", 9);
  // More than 65535 bytes, so a data length held in 16 bits could not carry it.
  b->kept = std::string(70000, 'x');
  const std::vector<uint8_t> image = Written(form);

  Keeper copy(nullptr);
  auto* ca = new Keeper(&copy);
  ca->SetName("A");
  auto* cb = new Keeper(&copy);
  cb->SetName("B");
  auto* cq = new Keeper(&copy);
  cq->SetName("Quiet");
  TBytesStream in(image);
  ReadComponentData(copy, in);
  EXPECT_EQ(copy.read, "root bytes");
  EXPECT_EQ(ca->read, std::string("zero\0byte", 9));
  EXPECT_EQ(cb->read, std::string(70000, 'x'));
  EXPECT_EQ(cq->read, "(none)");   // nothing was written for it
  EXPECT_TRUE(ca->readWhileLoading);
  // Loaded must run once for each component, the root and the one without stored data included.
  for (Keeper* k : {&copy, ca, cb, cq}) {
    EXPECT_EQ(k->loadedCalls, 1);
    EXPECT_FALSE(k->ComponentState().Contains(TComponentStateItem::csLoading));
  }
}

TEST(ComponentData, MalformedDescriptionsAreRefusedAndLeaveTheLoadingState) {
  Keeper form(nullptr);
  auto* a = new Keeper(&form);
  a->SetName("A");
  a->kept = "abc";
  const std::vector<uint8_t> good = Written(form);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  std::vector<Case> cases = {
      {"empty", {}, "Invalid stream format"},
      {"wrong signature", {'X', 'R', 'L', 'C', 1, 0xFF, 0xFF}, "Invalid stream format"},
      {"wrong version", {'V', 'R', 'L', 'C', 2, 0xFF, 0xFF}, "Invalid stream format"},
      {"no end mark", {'V', 'R', 'L', 'C', 1}, "Stream read error"},
      {"length past the end", {'V', 'R', 'L', 'C', 1, 1, 0, 'A', 4, 0, 'B', 'l', 'o', 'b', 0xFF, 0xFF, 0xFF, 0x7F},
       "Stream read error"},
      {"unknown component", {'V', 'R', 'L', 'C', 1, 1, 0, 'Z', 4, 0, 'B', 'l', 'o', 'b', 0, 0, 0, 0, 0xFF, 0xFF},
       "Error reading Z.Blob: Property Blob does not exist"},
      {"unknown property", {'V', 'R', 'L', 'C', 1, 1, 0, 'A', 1, 0, 'Q', 0, 0, 0, 0, 0xFF, 0xFF},
       "Error reading A.Q: Property Q does not exist"},
  };
  // Each proper prefix of the good image, from 0 bytes up to all but the last. The message is null
  // because it depends on where the cut falls: inside the header or later.
  for (size_t cut = 0; cut + 1 < good.size(); ++cut)
    cases.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(cut)), nullptr});
  // All cases load into the same form, so a state flag left behind by one failure would also show
  // in the cases after it.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " (" << c.bytes.size() << " bytes)");
    TBytesStream in(c.bytes);
    try {
      ReadComponentData(form, in);
      ADD_FAILURE() << "read without error";
    } catch (const EReadError& e) {
      if (c.message) {
        EXPECT_STREQ(e.what(), c.message);
      }
    }
    EXPECT_FALSE(form.ComponentState().Contains(TComponentStateItem::csLoading));
    EXPECT_FALSE(a->ComponentState().Contains(TComponentStateItem::csReading));
    // No failed load may count as finished, so this stays 0 across the whole table.
    EXPECT_EQ(a->loadedCalls, 0);
  }
}

}  // namespace
