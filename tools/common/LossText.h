// The loss record a host reads (zelvora/PartLoss.h), as the one line the
// hosts print: from a byte stream whose read failed, or from the scheme
// handler after a refused open.
#pragma once

#include <string>

#include "zelvora/Zelvora.h"

// "part 2 of 3 (LOCATION): REASON", with ", at byte N of M" when the part's
// data stopped partway (not for a part refused for its content); REASON
// alone when no part is concerned (the playlist); "" when attributes hold no
// record.
std::string LossText(IMFAttributes* attributes);
// The record's status; S_OK when attributes hold none.
HRESULT LossStatus(IMFAttributes* attributes);
// The same for any object that answers IMFAttributes (a byte stream).
std::string LossTextOf(IUnknown* object);
