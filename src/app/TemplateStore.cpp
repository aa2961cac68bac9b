// The main form's template store.
#include "app/Unit1.h"
#include "platform/Log.h"
#include "recovery/TemplateCatalogue.h"

namespace vt {

// An open connection is returned as it is; otherwise each call tries to open the store again, so a
// failed open is retried on the next call.
db::Connection* TForm1::TemplateStore() {
    if (TemplateConn.IsOpen()) return &TemplateConn;
    try {
        OpenTemplateStore(TemplateConn);
        return &TemplateConn;
    } catch (const std::exception& e) {
        Log::Exception("The template store cannot be opened: " + TemplateStorePath(), e);
        TemplateConn.Close();
        // Callers get null when the store cannot be opened and must check for it.
        return nullptr;
    }
}

}  // namespace vt
