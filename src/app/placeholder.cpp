// Placeholder so that the window library has a source until the window lands.
namespace kelvane { void KelvaneUiPlaceholder() {} }
