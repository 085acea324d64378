#pragma once
// Binary data a component keeps with its stored description (a window's saved state), beside the
// properties set in code.
//
// A component says what it keeps by overriding TComponent::DefineProperties: for each named
// binary property it hands the filer a writer, a reader, and whether there is anything to write.
// WriteComponentData writes the defined properties of a root component and of the components it
// owns (one level: a window's components) to a stream; ReadComponentData reads such a stream back
// into components of the same names, with every one of them loading (csLoading and csReading set)
// while the bytes are handed over and Loaded() called once all are read.
//
// The stream layout, little-endian:
//   "VRLC", version byte 1,
//   entries: u16 length + component name (empty for the root), u16 length + property name,
//            u32 length + the property's bytes;
//   end: the byte pair FF FF where the next name's length would be (an empty description is the
//        header and the end mark alone).
// Component names are unique among the root's components (TComponent guarantees it), so a name
// finds its component again.
//
// Errors on reading (rtl::EReadError): "Invalid stream format" without the header, "Stream read
// error" for a stream that ends inside an entry or claims more bytes than are left, "Error
// reading %s.%s: Property %s does not exist" for a component or property the root does not have.
// No length is trusted for an allocation before the stream is known to hold that many bytes. An
// exception from a component's reader propagates after every component has left the loading
// state. Writers' exceptions propagate; what was written before stays written.
#include <cstdint>
#include <functional>
#include <string>

#include "rtl/streams.h"

namespace rtl {

class TComponent;

class TFiler {
public:
  using TStreamProc = std::function<void(TStream&)>;
  virtual ~TFiler() = default;
  // `readData` gets a stream holding exactly the property's bytes, positioned at their start;
  // `writeData` writes them to the stream it gets. Nothing is written when `hasData` is false.
  virtual void DefineBinaryProperty(const std::string& name, const TStreamProc& readData,
                                    const TStreamProc& writeData, bool hasData) = 0;
};

void WriteComponentData(TComponent& root, TStream& stream);
void ReadComponentData(TComponent& root, TStream& stream);

}  // namespace rtl
