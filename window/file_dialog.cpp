/*
 * Shows the open and save dialogs, or lets an installed answerer reply in their place.
 * RunFileDialog asks the answerer first and otherwise sets up a Qt dialog, with its filter text
 * translated by QtFilterOf.
 */
#include "window/file_dialog.h"

#include <QFileDialog>
#include <QStringList>

#include <vector>

namespace tarnwick::window {

namespace {

// Holds the one answerer of the process, made at first use; it starts empty, which means that real
// dialogs are shown.
TFileDialogAnswerer& Answerer() {
    static TFileDialogAnswerer answerer;
    return answerer;
}

std::vector<std::string> Split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        // For the last part `end` is npos, and substr cuts the oversized length at the end of the
        // text. Empty parts are kept, so names and patterns stay in step.
        parts.emplace_back(text.substr(start, end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

} // namespace

void SetFileDialogAnswerer(TFileDialogAnswerer answerer) {
    Answerer() = std::move(answerer);
}

std::string QtFilterOf(std::string_view filter) {
    const std::vector<std::string> parts = Split(filter, '|');
    std::string qt;
    // Takes name and pattern in pairs; a last name without a pattern is left out.
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::string patterns = parts.at(i + 1);
        for (char& c : patterns) {
            if (c == ';') {
                c = ' ';
            }
        }
        if (!qt.empty()) {
            qt += ";;";
        }
        // Qt takes the patterns from the last parentheses of an entry.
        qt += parts.at(i) + " (" + patterns + ")";
    }
    return qt;
}

std::optional<std::string> RunFileDialog(const TFileDialogCall& call) {
    if (Answerer()) {
        return Answerer()(call);
    }
    QFileDialog dialog(nullptr);
    dialog.setAcceptMode(call.Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(call.Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::ReadOnly, false);
    const QStringList filters = QString::fromStdString(QtFilterOf(call.Filter)).split(";;");
    dialog.setNameFilters(filters);
    // FilterIndex counts from 1 and the list from 0; an index outside the list leaves Qt's own
    // choice.
    if (call.FilterIndex >= 1 && call.FilterIndex <= filters.size()) {
        dialog.selectNameFilter(filters.at(call.FilterIndex - 1));
    }
    if (!call.Directory.empty()) {
        dialog.setDirectory(QString::fromStdString(call.Directory));
    }
    if (!call.FileName.empty()) {
        dialog.selectFile(QString::fromStdString(call.FileName));
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().constFirst().toStdString();
}

} // namespace tarnwick::window
