// A layer with no sources yet still builds as a library.
namespace vt_empty_layer { int placeholder = 0; }
