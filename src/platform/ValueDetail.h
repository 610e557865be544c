#pragma once
// Internal link between Value and the object store: how a record reference prints itself.
// Set by the store when it loads; Value prints "<record>" without it.

#include <QString>

namespace vz {
class ManagedObject;
namespace detail {
extern QString (*recordDebugTextHook)(const ManagedObject*);
// Text in double quotes, with embedded quotes and backslashes escaped.
QString quotedText(const QString& text);
} // namespace detail
} // namespace vz
