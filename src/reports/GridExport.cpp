#include "reports/GridExport.h"

#include <filesystem>

#include "platform/Log.h"

namespace vt {

const std::vector<GridExportEntry>& GridExportOrder() {
    static const std::vector<GridExportEntry> order = {
        {"AccountsG", "Exporting Accounts", "Accounts", "Exporting Accounts", "Accounts"},
        {"ContactsG", "Exporting Contacts", "Contacts", "Exporting Contacts", "Contacts"},
        {"ChatsG", "Exporting Chats", "Chats", "Exporting Chats", "Chats"},
        {"MessagesG", "Exporting Messages", "Messages", "Exporting Messages", "Messages"},
        {"SmsG", "Exporting SMSs", "SMS", "Exporting SMSs", "SMS"},
        {"TransfersG", "Exporting Transfers", "Transfers", "Exporting Transfers", "Transfers"},
        {"CallHistoryG", "Exporting CallHistory", "CallHistory", "Exporting Call history", "CallHistory"},
        {"VoicemailG", "Exporting Voicemail", "Voicemail", "Exporting Voicemail", "Voicemail"},
        {"ChatsyncG", "Exporting ChatsyncIPs", "ChatsyncIPs", "Exporting ChatsyncIPs", "ChatsynIPs"},
        {"CompoundG", "Exporting Compound", "Compound", "Exporting Compund", "Compound"},
    };
    return order;
}

std::string GridExportPath(const std::string& folder, const GridExportEntry& grid, ExportFormat format) {
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    return path + grid.BaseName(format) + "." + ExportExtension(format);
}

GridExportSummary ExportAllGrids(db::Connection& conn, const std::string& folder, ExportFormat format,
                                 const GridExportCallbacks& callbacks) {
    GridExportSummary summary;
    for (const GridExportEntry& grid : GridExportOrder()) {
        if (callbacks.Status) callbacks.Status(grid.Status(format));
        const std::string path = GridExportPath(folder, grid, format);
        ExportSpec spec = callbacks.Spec(grid);
        if (spec.SheetName.empty()) spec.SheetName = grid.ExcelName;
        ExportResult r;
        try {
            r = ExportTable(conn, spec, format, path, callbacks.Progress);
        } catch (const db::Error& e) {
            throw ExportError(path, std::string("the case could not be read: ") + e.what());
        }
        Log::Send("ExportAllGrids " + path + " rows", r.Rows);
        summary.Files.push_back(path);
        summary.Rows += r.Rows;
        summary.LongValues += r.LongValues;
    }
    if (callbacks.Status) callbacks.Status("Complete");
    return summary;
}

}  // namespace vt
