#include "app/CaseSources.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <set>

#include "app/CaseLock.h"
#include "evidence/SegmentNames.h"
#include "platform/Log.h"
#include "util/FileIdentity.h"

namespace vt {

namespace {

// The history lines that name a source, each followed by its path.
constexpr const char* kSourceLines[] = {kSourceReadLine, "Processing ", "Carving from ", "Carving DBB's from "};

// The case tables whose rows carry the file they were read from.
constexpr const char* kTablesWithSource[] = {"Accounts", "Contacts", "Messages",    "Sms",          "Transfer",
                                             "CallHistory", "Chats", "voicemail", "decodedchatsync"};

bool Exists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

}  // namespace

namespace {

// The history's lines that begin with prefix, without it, oldest first, each once.
std::vector<std::string> HistoryLinesAfter(db::Connection& caseConn, const std::string& prefix, const char* what) {
    std::vector<std::string> reasons;
    try {
        if (!caseConn.TableExists("Logs")) return reasons;
        db::Statement st = caseConn.Prepare("select Data from Logs where substr(Data, 1, ?) = ? order by recid");
        st.Bind(1, static_cast<int64_t>(prefix.size()));
        st.Bind(2, prefix);
        std::set<std::string> seen;
        while (st.Step()) {
            std::string reason = st.Text(0).substr(prefix.size());
            if (!reason.empty() && seen.insert(reason).second) reasons.push_back(std::move(reason));
        }
    } catch (const std::exception& e) {
        Log::Warning(std::string("The case history could not be read for ") + what + ": " + e.what());
    }
    return reasons;
}

}  // namespace

std::vector<std::string> CaseImportsInPart(db::Connection& caseConn) {
    return HistoryLinesAfter(caseConn, kImportedInPartLine, "imports in part");
}

std::vector<std::string> CaseFoundWithoutLoss(db::Connection& caseConn) {
    return HistoryLinesAfter(caseConn, kFoundWithoutLossLine, "what was found without loss");
}

std::vector<std::string> CaseRecordedSources(db::Connection& caseConn) {
    // Each name is looked at once, however many lines and rows name it.
    std::set<std::string> found, missing;
    auto add = [&found, &missing](const std::string& path) {
        if (found.count(path) != 0 || missing.count(path) != 0) return found.count(path) != 0;
        (Exists(path) ? found : missing).insert(path);
        return found.count(path) != 0;
    };
    try {
        if (caseConn.TableExists("Logs")) {
            db::Statement st = caseConn.Prepare("select distinct Data from Logs where Data like ? or Data like ? or "
                                                "Data like ? or Data like ?");
            for (int i = 0; i < 4; ++i) st.Bind(i + 1, std::string(kSourceLines[i]) + "%");
            while (st.Step()) {
                const std::string line = st.Text(0);
                for (const char* prefix : kSourceLines)
                    if (line.rfind(prefix, 0) == 0) add(line.substr(std::string(prefix).size()));
            }
        }
        for (const char* table : kTablesWithSource) {
            if (!caseConn.TableExists(table)) continue;
            try {
                db::Statement st = caseConn.Prepare("select distinct source from " + db::QuoteIdent(table) +
                                                    " where source like '%.dbb'");
                while (st.Step()) {
                    const std::string file = st.Text(0);
                    if (!add(file)) continue;
                    // The folder it was imported from.
                    std::string folder = std::filesystem::path(file).parent_path().string();
                    add(folder.empty() ? "." : folder);
                }
            } catch (const db::Error&) {
                // An old case without the column: nothing recorded there.
            }
        }
    } catch (const std::exception& e) {
        Log::Warning(std::string("The sources the case records could not all be read: ") + e.what());
    }
    return {found.begin(), found.end()};
}

std::string CaseOverSource(const std::string& source, const std::string& casePath) {
    return CaseOverSources({source}, casePath).front();
}

std::vector<std::string> CaseOverSources(const std::vector<std::string>& sources, const std::string& casePath) {
    std::vector<std::string> reasons(sources.size());
    if (casePath.empty()) return reasons;
    // The case's files are taken once, each source's once: a folder of
    // thousands of recorded files costs a look at each, not at each pair.
    PathTaker taker;
    const std::vector<std::string> working = CaseWorkingFiles(casePath);
    std::vector<TakenPath> workingTaken;
    std::vector<std::vector<std::string>> segmentKeys;
    for (const std::string& w : working) {
        workingTaken.push_back(taker.Take(w, true));
        segmentKeys.push_back(OutputSegmentKeys(workingTaken.back().Resolved));
    }
    for (size_t n = 0; n < sources.size(); ++n) {
        const std::string& source = sources[n];
        if (source.empty()) continue;
        // By name (files that do not exist yet, such as a journal SQLite
        // would take as the source's) and by the file itself (hard and
        // symbolic links).
        std::vector<TakenPath> named{taker.Take(source)};
        const bool folder = named.front().Folder;
        if (!folder) named = taker.TakeSource(std::move(named.front()));
        // The source is looked at for its set only when a name could be one of its segments.
        std::optional<SegmentSetKind> set;
        if (folder) set = SegmentSetKind::None;
        for (size_t i = 0; i < working.size() && reasons[n].empty(); ++i) {
            if (!OutputOverTaken(workingTaken[i], named).empty()) {
                reasons[n] = folder ? "the case " + casePath + " lies inside the folder it reads: " + source
                                    : "the case " + casePath + " is the evidence " + source + " or one of its files";
                break;
            }
            // A segment of the source's set not made yet, by name.
            if (set == SegmentSetKind::None || !SourceMeetsSegmentKeys(source, named.front().Resolved, segmentKeys[i]))
                continue;
            if (!set) set = SegmentSetOf(source);
            if (!SegmentNameRefusal(source, *set, working[i]).empty())
                reasons[n] = "the case " + casePath + " would be read as a segment of the evidence set of " + source;
        }
    }
    return reasons;
}

void RecordSourcesOfCase(const std::string& casePath) {
    struct stat st {};
    if (casePath.empty() || ::stat(casePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    std::vector<std::string> sources;
    try {
        db::Connection conn;
        conn.OpenEvidence(casePath);
        sources = CaseRecordedSources(conn);
    } catch (const std::exception&) {
        return;  // the case's own opening says what is wrong with it
    }
    const std::vector<std::string> over = CaseOverSources(sources, casePath);
    for (size_t n = 0; n < sources.size(); ++n)
        if (over[n].empty()) AddEvidenceSource(sources[n]);
}

}  // namespace vt
