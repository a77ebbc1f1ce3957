# What keeps a build short on a small machine: a compiler cache when there is
# one, lld for the links, and headers that most files read parsed once per
# target (precompiled) instead of once per file.

# A second build of the same sources on this machine compiles little. The
# cache accepts precompiled headers only with these sloppinesses.
option(KORVEL_CCACHE "Compile through ccache when it is installed" ON)
if(KORVEL_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(KORVEL_CCACHE_PROGRAM ccache)
  if(KORVEL_CCACHE_PROGRAM)
    set(CMAKE_CXX_COMPILER_LAUNCHER
        ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${KORVEL_CCACHE_PROGRAM})
    # Without a time stamp in clang's precompiled headers, the files that
    # read one can come from the cache too.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      add_compile_options("SHELL:-Xclang -fno-pch-timestamp")
    endif()
  endif()
endif()

# The debug test programs carry a lot of debug information; lld links them
# in a fraction of ld.bfd's time.
option(KORVEL_LLD "Link with lld when it is installed" ON)
if(KORVEL_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld KORVEL_HAS_LLD)
  if(KORVEL_HAS_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# The standard headers most files read (in the precompiled headers of the
# window and of the test programs).
set(KORVEL_PCH_STD
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <filesystem> <fstream>
  <functional> <map> <memory> <mutex> <optional> <string> <string_view> <thread>
  <utility> <vector>)
# The window's: Qt Widgets as far as the window uses it, and QCustomPlot,
# which reads most of Qt GUI itself.
set(KORVEL_PCH_QT
  <QAction> <QApplication> <QCheckBox> <QDateTime> <QDialog> <QDialogButtonBox> <QDir>
  <QElapsedTimer> <QFile> <QFileInfo> <QFormLayout> <QGroupBox> <QHeaderView> <QKeyEvent>
  <QLabel> <QLineEdit> <QMainWindow> <QMessageBox> <QPointer> <QProgressDialog>
  <QPushButton> <QRadioButton> <QScrollBar> <QString> <QTableView> <QTimer> <QVBoxLayout>
  <QWidget> <qcustomplot.h>)
