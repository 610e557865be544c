#pragma once
// One readable error out of a validation error or a chain of them, for the document's alert
// sheet and for the errors its saves hand back: one line per distinct message, labelled with
// the entity and the name of the record it concerns, in the order first met. The result keeps
// the source error's domain and user info, with code 1560 and the composed description.

#include <optional>

#include <QString>

#include "platform/CatchBoundary.h"
#include "platform/Error.h"

namespace vz {

// The platform's code for multiple validation errors.
inline constexpr int kMultipleValidationErrorsCode = 1560;

// The compound error of `error`; none for none.
std::optional<Error> compoundMsgForError(const std::optional<Error>& error);

// The alert request [title, composed text] of displayError: an empty message for no error.
AlertRequest errorAlertRequest(const std::optional<Error>& error, const QString& title);

} // namespace vz
