#include "shell/core/modes.h"

namespace tabrova {

std::vector<std::pair<std::string, std::string>> form_defaults(int mode) {
    const std::string width = std::to_string(excel_handler::DEFAULT_IMG_WIDTH);
    const std::string height = std::to_string(excel_handler::DEFAULT_IMG_HEIGHT);
    const std::string format(excel_handler::SUPPORTED_FORMATS[0]);
    switch (mode) {
        case MODE_LINK_EXPORT:
            return {{"url_col", "B"}, {"naming_col", "A"}, {"output_dir", ""}, {"format", format}};
        case MODE_LINK_INSERT:
            return {{"url_col", "B"},   {"insert_col", "A"}, {"width", width},
                    {"height", height}, {"save_path", ""}};
        case MODE_IMAGE_EXPORT:
            return {{"image_col", "C"}, {"naming_col", "A"}, {"output_dir", ""}, {"format", format}};
        case MODE_LOCAL_INSERT:
            return {{"image_dir", ""},  {"insert_col", "B"}, {"seq_col", "A"},
                    {"width", width},   {"height", height},  {"save_path", ""}};
        default:
            return {};
    }
}

std::string mode_label(int mode) {
    if (mode < 0 || mode >= static_cast<int>(MODE_LABELS.size())) {
        return {};
    }
    return std::string(MODE_LABELS[static_cast<std::size_t>(mode)]);
}

}  // namespace tabrova
