// Window messages the engine sends to the main form (synchronously, through
// UiHost::SendMessage). Only WM_SEARCHPROGRESS is handled; the others have no
// effect on the main form.
#pragma once

namespace vt {

constexpr int WM_USER = 0x0400;
constexpr int WM_SEARCHPROGRESS = WM_USER + 400;      // 1424: wParam kind, lParam value
constexpr int WM_SEARCHPROGRESS_401 = WM_USER + 401;  // 1425
constexpr int WM_SEARCHPROGRESS_402 = WM_USER + 402;  // 1426
constexpr int WM_EVFVERIFYPROGRESS = WM_USER + 500;   // 1524
constexpr int WM_EVFVERIFY_501 = WM_USER + 501;       // 1525
constexpr int WM_EVFSEGMENTCOUNT = WM_USER + 600;     // 1624
constexpr int WM_EVFSEGMENT = WM_USER + 601;          // 1625

}  // namespace vt
