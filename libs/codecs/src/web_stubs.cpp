// The web edition leaves out the formats whose libraries are not worth their size in the
// browser; they answer with the build's fixed texts.
#include "internal.hpp"

namespace tintwerk::codecs::detail {

Expected<DecodedImage> decodeGif(Bytes, const DecodeLimits&) { return unexpected(std::string(kErrNoDecoder)); }
Expected<DecodedImage> decodeTiff(Bytes, const DecodeLimits&) { return unexpected(std::string(kErrNoDecoder)); }
Expected<DecodedImage> decodeExr(Bytes, const DecodeLimits&) { return unexpected(std::string(kErrNoDecoder)); }
Expected<EncodedImage> encodeGif(const FlatImage&, const EncodeOptions&) { return unexpected(std::string(kErrNoEncoder)); }
Expected<EncodedImage> encodeTiff(const FlatImage&, const EncodeOptions&) { return unexpected(std::string(kErrNoEncoder)); }
Expected<EncodedImage> encodeExr(const FlatImage&, const EncodeOptions&) { return unexpected(std::string(kErrNoEncoder)); }
Expected<DecodedImage> decodeHeif(Bytes, const DecodeLimits&) { return unexpected(std::string(kErrNoDecoder)); }
Expected<EncodedImage> encodeJxl(const FlatImage&, const EncodeOptions&) { return unexpected(std::string(kErrNoEncoder)); }

}  // namespace tintwerk::codecs::detail
