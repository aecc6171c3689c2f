#pragma once
// TStatusRegion: the status and count lines below the file types (the labels Label4, Label3,
// Label2 and Label1 are its children) as one region. It draws nothing and takes no mouse input.
// Assistive technology sees a status bar named by its caption ("Статус", the caption label
// without its colon, which also labels it), whose description and text are the last announcement.
// A screen reader speaks a label's new text only while that label has the focus, and these never
// do; announce() therefore tells listeners of each change as an announcement from the region
// (spoken whatever has the focus), and as a description and a text change of the region.
#include <QString>
#include <QWidget>

class QLabel;

namespace kelvane {

class TStatusRegion : public QWidget {
    Q_OBJECT
public:
    explicit TStatusRegion(QWidget* parent = nullptr);

    // The label that names the region (its buddy becomes the region).
    void setCaption(QLabel* caption);
    QLabel* caption() const { return caption_; }

    // Makes text the region's announcement and tells assistive technology.
    void announce(const QString& text);
    QString announcement() const { return announcement_; }

signals:
    void announced(const QString& text);

private:
    QLabel* caption_ = nullptr;
    QString announcement_;
};

}  // namespace kelvane
