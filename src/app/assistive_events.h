#pragma once
// Two events that assistive technology on Linux (AT-SPI) understands but Qt 6.4 cannot send: a
// table's whole content replaced ("object:model-changed"; Qt's bridge drops the model change of a
// view) and a short spoken message ("object:announcement", which screen readers speak whatever has
// the focus; Qt has no way to send one before 6.8). Both go out on the accessibility bus connection
// that Qt already holds, from the object's own path, so that a client takes them as the window's.
// Nothing happens while no assistive technology is listening (or the connection is not there).
class QString;
class QWidget;

namespace kelvane {

// The view's rows were all replaced (a search's list, the report).
void TellModelChanged(QWidget* view);
// text is to be spoken now, politely (after what is being spoken), with widget as its source.
void TellAnnouncement(QWidget* widget, const QString& text);

}  // namespace kelvane
