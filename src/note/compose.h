#pragma once

#include "note/note_fields.h"

// The fixed Japanese wording of a reception note. Lines written here end with a lone CR (U+000D);
// line breaks typed into the remarks are copied as they are. Neither function can fail.
QString composeSubject(const NoteFields& fields);
QString composeBody(const NoteFields& fields);
