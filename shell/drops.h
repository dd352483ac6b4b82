// Files and folders dragged onto the window from Explorer or a file manager.
#pragma once

#include <QStringList>

#include <functional>

class QEvent;
class QMimeData;

namespace tabrova::gui {

// A drag entering or moving over a widget, or its drop.
bool is_drag_event(const QEvent* event);

// The local paths of a drag: files and folders named by file URLs, nothing else; with the
// separators of the system, as the user knows them ("C:\\数据\\a.xlsx" on Windows).
QStringList local_paths(const QMimeData* mime);

// Answers a drag event: with no `paths` to take it is refused, otherwise accepted, and on the drop
// itself `take` gets them. Returns true (the event is handled).
bool answer_drag(QEvent* event, const QStringList& paths, const std::function<void(const QStringList&)>& take);

}  // namespace tabrova::gui
