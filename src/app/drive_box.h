#pragma once
// TDriveComboBox (dcb1): a drop-down list, without typing, of the logical drives in letter order,
// each with a small picture by drive type. At creation it selects the drive of the current folder,
// or nothing (empty text) when that folder is on no drive. driveChanged fires when the selection
// changes, after the box's text has become the new entry's. Each entry's hint, and the box's while
// it is selected, is its whole text and the drive's mount point, since the box may cut them; the
// open list is as wide as its widest entry.
#include <QComboBox>
#include <string>

namespace kelvane {

class TDriveComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TDriveComboBox(QWidget* parent = nullptr);

    // The selected entry's text as the core wrote it (bytes, unchanged); empty when none.
    std::string driveText() const;

    void showPopup() override;

signals:
    void driveChanged();
};

}  // namespace kelvane
