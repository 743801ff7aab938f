// Formats whose reader or writer is not written yet.
#include "internal.hpp"

namespace tintwerk::codecs::detail {

Expected<DecodedImage> decodeHeif(Bytes, const DecodeLimits&) {
  return unexpected(std::string(kErrNoDecoder));
}
Expected<EncodedImage> encodeJxl(const FlatImage&, const EncodeOptions&) {
  return unexpected(std::string(kErrNoEncoder));
}

}  // namespace tintwerk::codecs::detail
