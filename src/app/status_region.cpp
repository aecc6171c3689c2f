/*
 * Gives the status region its face to assistive technology: an accessible object that reads the
 * caption and the announcement from the widget on each query, so it keeps no copy that could go
 * stale. The widget's constructor installs the factory through which Qt creates that object.
 * announce() stores the new text before it sends its events, so a listener that asks back at once
 * already gets the new text.
 */
#include "app/status_region.h"

#include "app/assistive_events.h"

#include <QAccessibleWidget>
#include <QLabel>

namespace kelvane {
namespace {

// The region as a status bar whose text is its announcement (read only, no selection).
class StatusRegionAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit StatusRegionAccessible(TStatusRegion* region) : QAccessibleWidget(region, QAccessible::StatusBar) {}

    // Hands out the text interface, without which the text methods below would not be found. The
    // cast matters: the pointer must be to the second base's part of the object, which does not
    // lie at its start.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name:
            if (const QLabel* caption = region()->caption()) {
                // Trimmed before the colon is looked for, so that "Name: " also becomes "Name"; a
                // single colon is taken off.
                QString name = caption->text().trimmed();
                if (name.endsWith(QLatin1Char(':'))) name.chop(1);
                return name;
            }
            break;
        case QAccessible::Description:
            return region()->announcement();
        default:
            break;
        }
        return QAccessibleWidget::text(t);
    }

    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const override {
        auto found = QAccessibleWidget::relations(match);
        if ((match & QAccessible::Label) && region()->caption())
            found.append({QAccessible::queryAccessibleInterface(region()->caption()), QAccessible::Label});
        return found;
    }

    // QAccessibleTextInterface: the announcement, read only.
    void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override {
        const QString all = region()->announcement();
        // Offsets are clamped, not refused: for a text of 10 characters, (-3, 50) gives all of it
        // and (4, 4) an empty string.
        if (startOffset < 0) startOffset = 0;
        if (endOffset < 0 || endOffset > all.size()) endOffset = static_cast<int>(all.size());
        return startOffset >= endOffset ? QString() : all.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(region()->announcement().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    // The whole text counts as one run without attributes, so an offset from 0 up gets the range
    // from 0 to the text's length; a negative one gets an empty range.
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = 0;
        *endOffset = offset < 0 ? 0 : characterCount();
        return {};
    }

private:
    // The cast holds because the factory creates this object for a TStatusRegion only.
    TStatusRegion* region() const { return static_cast<TStatusRegion*>(widget()); }
};

QAccessibleInterface* StatusRegionAccessibleFactory(const QString& className, QObject* object) {
    // The class name comes from the meta-object, namespace included. Null leaves other objects to
    // Qt's remaining factories.
    if (className == QLatin1String("kelvane::TStatusRegion") && object && object->isWidgetType())
        return new StatusRegionAccessible(static_cast<TStatusRegion*>(object));
    return nullptr;
}

}  // namespace

TStatusRegion::TStatusRegion(QWidget* parent) : QWidget(parent) {
    // A static local is initialised once, so further regions do not install the factory again; the
    // comma expression gives it a value.
    static const bool factoryInstalled = (QAccessible::installFactory(StatusRegionAccessibleFactory), true);
    Q_UNUSED(factoryInstalled);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void TStatusRegion::setCaption(QLabel* caption) {
    caption_ = caption;
    // The caption labels the region: it is not text to be read out on its own.
    if (caption_) caption_->setBuddy(this);
}

void TStatusRegion::announce(const QString& text) {
    // The old text is kept because the text update event below carries both: it reports a
    // replacement from position 0, however little has changed.
    const QString before = announcement_;
    announcement_ = text;
    QAccessibleEvent described(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&described);
    QAccessibleTextUpdateEvent changed(this, 0, before, text);
    QAccessible::updateAccessibility(&changed);
    // Screen readers speak an announcement whatever has the focus.
    TellAnnouncement(this, text);
    emit announced(text);
}

}  // namespace kelvane
