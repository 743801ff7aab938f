/*
 * Fills a message's named placeholders into its English source text.
 */
#include "tintwerk/prefs/messages.hpp"

#include "tintwerk/base/strings.hpp"

namespace tintwerk::prefs {

std::string Message::text() const { return fillPlaceholders(source, args); }

}  // namespace tintwerk::prefs
