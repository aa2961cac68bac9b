// The time-zone form's service side: the zone table loaded from the
// machine's time-zone database, the case zone with its daylight-saving
// switch, and the conversion of Unix seconds into display text for a bias.
// The form itself (ui/TimeZoneForm) only shows Tztab and the check box and
// reports the examiner's choice back through OkBtnClick.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/UiHost.h"
#include "platform/qtcore/TimeZones.h"
#include "util/Datemod.h"

namespace vt {

// One rule: daylight saving from Start to End (wall-clock moments) adds
// DaylightBias minutes to the bias.
struct ZoneRule {
    SystemTime Start;
    SystemTime End;
    int32_t DaylightBias = 0;
    int32_t Bias = 0;  // zone bias (base rule) or standard bias (year rule); not used by the conversion
    int32_t Year = 0;  // year rules only
    std::string Key;   // base rule only
};

// One zone: its rule in force now and its rules per year.
struct TZ {
    ZoneRule Base;
    int32_t RuleCount = 0;
    std::vector<ZoneRule> YearRules;
    // The year rules are asked of the source when the zone is first used.
    bool RulesLater = false;
};

// One row of the zone table.
struct TzRow {
    std::string TimeZone;  // display name (at most 60 characters)
    std::string Std;
    std::string Dlt;
    int32_t Bias = 0;
    int32_t DSTBias = 0;
    std::string key;
    int32_t idx = 0;  // index into TTZdlg::Zones
};

// The in-memory zone table, kept in order of TimeZone, with a current row.
class TzTable {
public:
    std::vector<TzRow> Rows;
    int Current = -1;  // index into Rows; -1 when empty

    void Clear() { Rows.clear(); Current = -1; }
    // Appends a row in display-name order and makes it the current row.
    void Append(TzRow row);
    bool LocateKey(const std::string& key);
    bool LocateIdx(int32_t idx);
    const TzRow* CurrentRow() const;
    bool Empty() const { return Rows.empty(); }
};

class TTZdlg : public ModalForm {
public:
    // The zones come from source (not owned); the system's IANA data by default.
    explicit TTZdlg(TimeZoneSource* source = nullptr);
    ~TTZdlg() override;

    std::string FormName() const override { return "TTZdlg"; }
    // Unattended: the current selection confirmed.
    int DefaultAnswer() override;

    // Form state.
    std::string Caption = "Select Time Zone";
    bool DstAdjust = false;  // check box "Adjust for DST"
    TzTable Tztab;

    // Service state.
    std::vector<TZ> Zones;
    int32_t SelectedZone = -1;
    bool ApplyDst = false;
    std::unique_ptr<DateMod> Decoder;

    void FormCreate();
    void FormShow();
    void FormDestroy();
    void OkBtnClick();

    void LoadTimeZones();
    void SelectLocalTimeZone();
    // Selects the zone with that key. An IANA name is looked up as it is; a
    // Windows zone name through its IANA zone. False (selection unchanged,
    // warning logged) when no zone carries the key.
    bool SelectTimeZoneByKey(const std::string& key);
    void LocateSelectedZone();

    // The instant (Unix seconds, read as UTC wall clock) lies inside the
    // daylight-saving window of its year for the wall-clock moments start
    // and end.
    bool GetBias(const SystemTime& start, const SystemTime& end, int64_t instant);
    // The grids' time text: Unix seconds shifted by bias (minutes) and, when
    // applied, the selected zone's daylight bias, in the decoder's range
    // (1973 to 2033; "" outside it and for 0).
    std::string AdjustForTZ(int32_t seconds, int32_t bias);
    // The same for reports and the timeline: 64-bit seconds, shown up to the
    // end of the year 9999 (a time past 2038 shows its own date).
    std::string AdjustForTZ64(int64_t seconds, int32_t bias);
    // seconds minus bias and the daylight bias that applies to them (minutes).
    int64_t ShiftForTZ(int64_t seconds, int32_t bias);

private:
    TimeZoneSource* source_;
    // One per zone: its year rules are asked for once, whichever thread
    // shows a time in it first.
    std::unique_ptr<std::once_flag[]> rulesOnce_;
    void TakeYearRules(TZ& zone);
};

}  // namespace vt
