#include "force_charts/force_chart_shell_pages.h"

#include "force_charts/ombrilex_chart_file_reader.h"
#include "force_charts/one_source_chart_page.h"
#include "shell_interface/shell_pages.h"

namespace quantorium {

void installForceChartShellPages(ShellPages& pages, FileStorageRepository storage) {
  pages.forceMeasurementPage = [storage, openGait = pages.openGaitAnalysis](const std::filesystem::path& file,
                                                                          std::function<void()> back) {
    return new ForceMeasurementPreview(
        file, OneSourceDependencies{ombrilexChartFileReaders(), std::make_shared<MeminfoMemoryProbe>(), storage},
        std::move(back), nullptr, openGait);
  };
}

}  // namespace quantorium
