#include "shell/mode_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSpinBox>
#include <QUrl>

#include "shell/drops.h"
#include "shell/gui_constants.h"

namespace tabrova::gui {

namespace {

QString q(std::string_view s) { return QString::fromUtf8(s.data(), int(s.size())); }

}  // namespace

ModeForm::ModeForm(Mode mode, QWidget* parent)
    : FittingGroup(mode_label(mode) + QStringLiteral(" - 参数设置"), 0, parent), mode_(mode) {
    setObjectName(QStringLiteral("modeForm"));
    QGridLayout* grid = _create_settings_group();
    int row = 0;
    for (const FieldSpec* f : mode_fields(mode)) {
        const ModeUse& use = f->in(mode);
        if (use.label.empty()) {
            continue;  // on the command line only
        }
        _add_form_row(grid, row++, q(use.label), *f, q(use.placeholder));
    }
    _add_description(grid, row, mode_description(mode));

    // The default texts, shared with the command line; the format box starts at "png".
    for (const auto& [key, value] : form_defaults(mode)) {
        set_value(QString::fromStdString(key), QString::fromStdString(value));
    }
}

QGridLayout* ModeForm::_create_settings_group() {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(16, 20, 16, 12);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(10);
    grid->setColumnStretch(1, 1);
    grid->setColumnMinimumWidth(0, 110);
    return grid;
}

QWidget* ModeForm::_create_input(const FieldSpec& field, const QString& placeholder) {
    switch (field.kind) {
        case FieldKind::choice: {
            auto* combo = new QComboBox(this);
            combo->setEditable(false);
            for (const auto c : field.choices) combo->addItem(q(c));
            combo->setCurrentIndex(0);
            combo->setMinimumWidth(150);
            return combo;
        }
        case FieldKind::flag:
            return new QCheckBox(this);
        case FieldKind::whole_number: {
            auto* spin = new QSpinBox(this);
            spin->setRange(static_cast<int>(field.min), static_cast<int>(field.max));
            // Typed like the other fields (the arrow keys and the wheel step it); the style
            // sheet's border leaves no room for arrow buttons that would look like the rest.
            spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
            spin->setMinimumWidth(150);
            spin->setMinimumHeight(34);
            return spin;
        }
        case FieldKind::column:
        case FieldKind::optional_column:
        case FieldKind::text:
        case FieldKind::existing_folder:
        case FieldKind::save_path:
            break;
    }
    auto* line = new QLineEdit(this);
    line->setMinimumWidth(200);
    line->setMinimumHeight(34);
    line->setPlaceholderText(placeholder);
    return line;
}

void ModeForm::_add_form_row(QGridLayout* grid, int row, const QString& label_text, const FieldSpec& field,
                             const QString& placeholder) {
    auto* label = new QLabel(label_text, this);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(label, row, 0);

    const QString widget_name = q(field.key);
    QWidget* input = _create_input(field, placeholder);
    input->setObjectName(widget_name);
    grid->addWidget(input, row, 1);
    widgets_[widget_name] = input;

    if (!field.browse_title.empty()) {
        auto* button = new QPushButton(QStringLiteral("浏览"), this);
        button->setObjectName(widget_name + BROWSE_SUFFIX);
        button->setFixedWidth(80);
        connect(button, &QPushButton::clicked, this, [this, widget_name] { emit browse_requested(widget_name); });
        grid->addWidget(button, row, 2);
        widgets_[widget_name + BROWSE_SUFFIX] = button;
        // A folder dragged from Explorer or a file manager onto the field fills it.
        input->installEventFilter(this);
    }
}

void ModeForm::_add_description(QGridLayout* grid, int row, const QString& text) {
    auto* label = new QLabel(text, this);
    label->setObjectName(QStringLiteral("descLabel"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(label, row, 0, 1, 3);
}

QWidget* ModeForm::input(const QString& key) const {
    if (key.endsWith(BROWSE_SUFFIX)) return nullptr;
    const auto it = widgets_.find(key);
    return it == widgets_.end() ? nullptr : it->second;
}

QString ModeForm::value(const QString& key) const {
    const QWidget* widget = input(key);
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->currentText();
    if (const auto* line = qobject_cast<const QLineEdit*>(widget)) return line->text();
    if (const auto* spin = qobject_cast<const QSpinBox*>(widget)) return spin->text();
    if (const auto* check = qobject_cast<const QCheckBox*>(widget)) {
        return check->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    }
    return {};
}

std::map<QString, QString> ModeForm::values() const {
    std::map<QString, QString> out;
    for (const auto& [key, widget] : widgets_) {
        if (!key.endsWith(BROWSE_SUFFIX)) out[key] = value(key);
    }
    return out;
}

bool ModeForm::set_value(const QString& key, const QString& value) {
    QWidget* widget = input(key);
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        const int index = combo->findText(value);
        if (index < 0) return false;
        combo->setCurrentIndex(index);
        return true;
    }
    if (auto* line = qobject_cast<QLineEdit*>(widget)) {
        line->setText(value);
        return true;
    }
    if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
        bool ok = false;
        const int n = value.toInt(&ok);
        if (!ok || n < spin->minimum() || n > spin->maximum()) return false;
        spin->setValue(n);
        return true;
    }
    if (auto* check = qobject_cast<QCheckBox*>(widget)) {
        if (value != QLatin1String("0") && value != QLatin1String("1")) return false;
        check->setChecked(value == QLatin1String("1"));
        return true;
    }
    return false;
}

bool ModeForm::eventFilter(QObject* watched, QEvent* event) {
    auto* line = qobject_cast<QLineEdit*>(watched);
    const auto* mime = is_drag_event(event) ? static_cast<QDropEvent*>(event)->mimeData() : nullptr;
    if (!line || !mime || !mime->hasUrls()) {
        return FittingGroup::eventFilter(watched, event);  // text dragged in: the line edit's own
    }
    // Exactly one local path, and a folder.
    QStringList folder = local_paths(mime);
    if (folder.size() != 1 || !QFileInfo(folder.front()).isDir()) folder.clear();
    return answer_drag(event, folder, [line](const QStringList& paths) { line->setText(paths.front()); });
}

}  // namespace tabrova::gui
