// "Update colours": the contacts' colours written again into every row that
// names a contact (messages' authors and dialog partners, transfer partners,
// call identities, chat partners, chat-synchronisation user names).
#pragma once

#include <cstdint>

#include "platform/db.h"

namespace vt {

struct ColourUpdateResult {
    int64_t Contacts = 0;  // contacts with a colour
    int64_t Skipped = 0;   // contacts whose colour is no number (logged, passed over)
    int64_t Rows = 0;      // rows written in all six columns
};

// One transaction. The contacts are visited in rowid order; a contact whose
// colour is empty (Null or "") is passed over; names compare exactly, as
// text; where two contacts carry one name the later one's colour stays, as
// when each contact's updates run in turn. Values are bound. Throws after
// the rollback when a statement fails.
ColourUpdateResult UpdateParticipantColours(db::Connection& conn);

}  // namespace vt
