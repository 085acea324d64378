// The component data writer and reader.
#include "rtl/filer.h"

#include <cstring>
#include <exception>
#include <vector>

#include "rtl/component.h"
#include "rtl/exceptions.h"

namespace rtl {

namespace {

constexpr char kSignature[4] = {'V', 'R', 'L', 'C'};
constexpr uint8_t kVersion = 1;
// This value stands where a component name's length would be, so the two must never be confused;
// WriteName keeps real lengths below it.
constexpr uint16_t kEndMark = 0xFFFF;
constexpr const char* kReadError = "Stream read error";

void WriteU16(TStream& s, uint16_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  s.WriteBuffer(b, 2);
}

void WriteName(TStream& s, const std::string& name) {
  // The longest name is 65534 bytes, since a length of 65535 would read back as the end mark.
  if (name.size() >= kEndMark) throw EFilerError("Name too long: " + name.substr(0, 64) + "...");
  WriteU16(s, static_cast<uint16_t>(name.size()));
  s.WriteBuffer(name.data(), static_cast<int64_t>(name.size()));
}

// Turns each DefineBinaryProperty call straight into one entry on the stream. It keeps only a
// reference to the component name, so that string must outlive the writer.
class TDataWriter final : public TFiler {
public:
  TDataWriter(TStream& stream, const std::string& component) : stream_(stream), component_(component) {}
  void DefineBinaryProperty(const std::string& name, const TStreamProc&, const TStreamProc& writeData,
                            bool hasData) override {
    // No entry is written at all, so on loading the property's reader is not called for it.
    if (!hasData || !writeData) return;
    // The property is written to memory first: its length comes before its bytes.
    TMemoryStream bytes;
    writeData(bytes);
    if (bytes.Size() > UINT32_MAX) throw EFilerError("Property " + name + " is too large to store");
    WriteName(stream_, component_);
    WriteName(stream_, name);
    const auto n = static_cast<uint32_t>(bytes.Size());
    const uint8_t b[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                          static_cast<uint8_t>(n >> 24)};
    stream_.WriteBuffer(b, 4);
    stream_.WriteBuffer(bytes.Memory(), bytes.Size());
  }

private:
  TStream& stream_;
  const std::string& component_;
};

// Finds one property's reader on one component.
class TPropertyFinder final : public TFiler {
public:
  explicit TPropertyFinder(const std::string& name) : name_(name) {}
  void DefineBinaryProperty(const std::string& name, const TStreamProc& readData, const TStreamProc&,
                            bool) override {
    // The first definition of a name wins. The reader is copied, not run, because ReadEntries
    // calls it after DefineProperties has returned.
    if (!found_ && name == name_) {
      found_ = true;
      readData_ = readData;
    }
  }
  bool found_ = false;
  TStreamProc readData_;

private:
  const std::string& name_;
};

class TDataReader {
public:
  explicit TDataReader(TStream& stream) : stream_(stream) {}

  void Need(int64_t n) {
    // Comparing with what is left avoids adding n to the position, which could overflow. With size
    // 100 and position 96, n = 4 passes and n = 5 throws.
    if (n > stream_.Size() - stream_.Position()) throw EReadError(kReadError);
  }
  void Read(void* p, int64_t n) {
    Need(n);
    stream_.ReadBuffer(p, n);
  }
  uint16_t ReadU16() {
    uint8_t b[2];
    Read(b, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
  }
  uint32_t ReadU32() {
    uint8_t b[4];
    Read(b, 4);
    // Each byte is widened before its shift; otherwise a top byte of 0x80 or more would be shifted
    // into the sign bit of an int.
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
           (static_cast<uint32_t>(b[3]) << 24);
  }
  std::string ReadText(uint16_t n) {
    Need(n);
    std::string s(n, '\0');
    stream_.ReadBuffer(s.data(), n);
    return s;
  }

private:
  TStream& stream_;
};

// The root comes first, then the components it owns directly; their own components are not
// visited.
std::vector<TComponent*> Members(TComponent& root) {
  std::vector<TComponent*> all{&root};
  for (int i = 0; i < root.ComponentCount(); ++i) all.push_back(root.Components(i));
  return all;
}

void ReadEntries(TComponent& root, TStream& stream) {
  TDataReader r(stream);
  char sig[4];
  // Four signature bytes and the version make 5. Testing here reports a shorter stream as a bad
  // format, not as a read error.
  if (stream.Size() - stream.Position() < 5) throw EReadError("Invalid stream format");
  r.Read(sig, 4);
  uint8_t version = 0;
  r.Read(&version, 1);
  if (std::memcmp(sig, kSignature, 4) != 0 || version != kVersion) throw EReadError("Invalid stream format");
  for (;;) {
    const uint16_t n = r.ReadU16();
    // The mark counts only in this position; the same two bytes before a property name are an
    // ordinary length.
    if (n == kEndMark) break;
    const std::string component = r.ReadText(n);
    const std::string property = r.ReadText(r.ReadU16());
    const uint32_t size = r.ReadU32();
    // Checked before the lookup and before SetSize, so a cut-off entry is a read error even if its
    // property is unknown.
    r.Need(size);
    TComponent* target = component.empty() ? &root : root.FindComponent(component);
    TPropertyFinder finder(property);
    if (target) target->DefineProperties(finder);
    if (!finder.found_ || !finder.readData_)
      throw EReadError("Error reading " + (component.empty() ? root.Name() : component) + "." + property +
                       ": Property " + property + " does not exist");
    // The reader gets its own copy of the bytes, so it cannot run into the next entry, and the
    // stream stands at that entry however little it consumes.
    TMemoryStream bytes;
    bytes.SetSize(size);
    if (size) stream.ReadBuffer(bytes.Memory(), size);
    bytes.SetPosition(0);
    finder.readData_(bytes);
  }
}

}  // namespace

void WriteComponentData(TComponent& root, TStream& stream) {
  stream.WriteBuffer(kSignature, sizeof kSignature);
  stream.WriteBuffer(&kVersion, 1);
  for (TComponent* c : Members(root)) {
    const std::string name = c == &root ? std::string() : c->Name();
    c->SetWriting(true);
    // Clears the writing flag also when DefineProperties throws.
    struct Done {
      TComponent* c;
      ~Done() { c->SetWriting(false); }
    } done{c};
    TDataWriter writer(stream, name);
    c->DefineProperties(writer);
  }
  WriteU16(stream, kEndMark);
}

void ReadComponentData(TComponent& root, TStream& stream) {
  // The list is taken once, so exactly the components that began loading end it; they must all
  // stay alive until then.
  const std::vector<TComponent*> all = Members(root);
  for (TComponent* c : all) c->BeginLoading();
  try {
    // Entries take effect as they are read: if the third fails, the first two readers have already
    // run and are not undone.
    ReadEntries(root, stream);
  } catch (...) {
    // A half-read description opens nothing: the components leave the loading state without
    // Loaded().
    for (TComponent* c : all) c->AbandonLoading();
    throw;
  }
  // Every component is told, also when an earlier one's Loaded() fails; the first failure is
  // raised afterwards.
  std::exception_ptr failure;
  for (TComponent* c : all) {
    try {
      c->EndLoading();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace rtl
