// The two small forms of a recovery table's popup menu, as modal requests:
// the conversion chooser of "View column as..." and the "Analyse Table"
// memo. Their Qt forms are in ui/TableBrowseForms.cpp; tests answer them
// with ScriptedUiHost::QueueModal. One object of each keeps its state
// (chosen conversion, memo text) between uses.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/UiHost.h"
#include "recovery/TableBrowseCommands.h"

namespace vt {

class TcarvDataConv : public ModalForm {
public:
    std::string FormName() const override { return "TcarvDataConv"; }
    ConversionChoice Choice = ConversionChoice::None;
    // The radio buttons top to bottom: choice, caption, visible.
    struct Button {
        ConversionChoice Choice;
        const char* Caption;
        bool Visible;
    };
    static const std::vector<Button>& Buttons() {
        static const std::vector<Button> b = {
            {ConversionChoice::None, "No conversion", true},
            {ConversionChoice::Unix10, "Unix 10 digit tmestamp", true},
            {ConversionChoice::Unix13, "Unix 13 digit timestamp (milli secs)", true},
            {ConversionChoice::Filetime, "Windows 64 bit Filetime", true},
            {ConversionChoice::NSDate, "NSDate (IOS)", true},
            {ConversionChoice::MacAbsolute, "Mac Absolute", true},
            {ConversionChoice::Image, "Image/Picture (Blob only)", true},
            {ConversionChoice::Hex, "Hex (blob only)", true},
            {ConversionChoice::Base64, "Base 64", false},
        };
        return b;
    }
};

class TAnalyseT : public ModalForm {
public:
    std::string FormName() const override { return "TAnalyseT"; }
    std::vector<std::string> Lines;
};

}  // namespace vt
