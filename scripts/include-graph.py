#!/usr/bin/env python3
"""Checks the include graph of the product code; reads sources only, needs no build.

Fails on
  (a) a cycle between folders,
  (b) an include that runs back up the subsystem order ApplicationSupport <- capture, services
      <- station (capture and services never include each other), or into tests/ or tools/,
  (c) a widget or GUI header (Qt Widgets, Qt Gui) reached, directly or through the project's
      own headers, from a file of a widget-free folder: those link Qt Core at most.

    scripts/include-graph.py             check, print a short summary
    scripts/include-graph.py --edges     also list every arrow between folders
"""

import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

# Subsystems in link order: a subsystem includes only its own folders and those of a lower rank.
RANK = {"ApplicationSupport": 0, "capture": 1, "services": 1, "station": 2}
NEVER_INCLUDED = ("tests", "tools")

# Folders whose code links Qt Core at most (their CMake libraries do not link Qt Widgets).
WIDGET_FREE = [
    "ApplicationSupport/crypto",
    "ApplicationSupport/dataset",
    "ApplicationSupport/http",
    "ApplicationSupport/invocation",
    "ApplicationSupport/log",
    "ApplicationSupport/settings",
    "ApplicationSupport/system",
    "ApplicationSupport/text",
    "ApplicationSupport/time",
    "capture/card/pcsc",
    "capture/card/thaiid",
    "station/identityapi",
    "station/person",
    "station/registration",
    "services",  # the top folder only: the service credentials
]

# Cycles known and left for now, each with why; any other cycle fails.
KNOWN_CYCLES = {
}

QT_INCLUDE_DIRS = ["/usr/include/x86_64-linux-gnu/qt6", "/usr/include/qt6"]
GUI_MODULES = ("QtWidgets", "QtGui")
# Used where no Qt headers are installed.
KNOWN_GUI_HEADERS = {
    "QImage", "QPixmap", "QPainter", "QColor", "QFont", "QPalette", "QScreen", "QGuiApplication",
    "QIcon", "QWindow",
    "QApplication", "QWidget", "QDialog", "QMainWindow", "QLabel", "QLineEdit", "QPushButton",
    "QAbstractButton", "QCheckBox", "QRadioButton", "QButtonGroup", "QGroupBox", "QFrame",
    "QProgressBar", "QPlainTextEdit", "QTextEdit", "QTextBrowser", "QComboBox", "QSpinBox",
    "QScrollArea", "QScrollBar", "QMessageBox", "QBoxLayout", "QHBoxLayout", "QVBoxLayout",
    "QGridLayout", "QFormLayout", "QLayout", "QStackedWidget", "QTabWidget", "QSplitter",
    "QListWidget", "QTableWidget", "QTreeWidget", "QMenu", "QMenuBar", "QToolBar", "QStatusBar",
    "QSizePolicy", "QSpacerItem", "QStyle", "QGraphicsView", "QGraphicsScene", "QSplashScreen",
}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
SOURCE_ENDINGS = (".cpp", ".h")


def gui_headers():
    """The class headers of Qt Widgets and Qt Gui ("QWidget", "QImage", ...)."""
    for base in QT_INCLUDE_DIRS:
        folders = [os.path.join(base, module) for module in GUI_MODULES]
        if all(os.path.isdir(folder) for folder in folders):
            return {name for folder in folders for name in os.listdir(folder)
                    if name.startswith("Q") and "." not in name}
    return KNOWN_GUI_HEADERS


def product_files():
    for subsystem in RANK:
        for folder, _, names in os.walk(os.path.join(ROOT, subsystem)):
            for name in sorted(names):
                if name.endswith(SOURCE_ENDINGS):
                    yield os.path.relpath(os.path.join(folder, name), ROOT)


def read_includes(path):
    with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as source:
        return INCLUDE.findall(source.read())


def resolve(includer, name):
    """The repository path of a quoted include, or None for a generated or outside header."""
    for candidate in (name, os.path.join(os.path.dirname(includer), name)):
        candidate = os.path.normpath(candidate)
        if os.path.isfile(os.path.join(ROOT, candidate)):
            return candidate
    return None


def subsystem_of(path):
    return path.split("/", 1)[0]


def folder_of(path):
    return os.path.dirname(path)


def is_gui_header(name, gui):
    return name.split("/", 1)[0] in GUI_MODULES or name in gui


def cycles(edges):
    """The strongly connected folder groups of more than one folder (Tarjan)."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for target in sorted(edges.get(node, ())):
            if target not in index:
                visit(target)
                low[node] = min(low[node], low[target])
            elif target in on_stack:
                low[node] = min(low[node], index[target])
        if low[node] == index[node]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == node:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    sys.setrecursionlimit(10000)
    for node in sorted(edges):
        if node not in index:
            visit(node)
    return groups


def main():
    show_edges = "--edges" in sys.argv[1:]
    gui = gui_headers()
    files = list(product_files())
    includes = {path: read_includes(path) for path in files}

    problems = []
    folder_edges = {}  # folder -> {folder: first arrow as "file -> header"}
    project_includes = {}  # file -> project headers it includes
    for path in files:
        project_includes[path] = []
        for kind, name in includes[path]:
            if kind == "<":
                continue
            target = resolve(path, name)
            if target is None:
                continue
            if subsystem_of(target) in NEVER_INCLUDED:
                problems.append(f"(b) {path} includes {target}: product code never includes "
                                f"{subsystem_of(target)}/")
                continue
            if subsystem_of(target) not in RANK:
                continue
            project_includes[path].append(target)
            source_sub, target_sub = subsystem_of(path), subsystem_of(target)
            if source_sub != target_sub and RANK[target_sub] >= RANK[source_sub]:
                problems.append(f"(b) {path} includes {target}: {source_sub} may not include "
                                f"{target_sub}")
            if folder_of(path) != folder_of(target):
                folder_edges.setdefault(folder_of(path), {}).setdefault(
                    folder_of(target), f"{path} -> {target}")

    known = []
    for group in cycles(folder_edges):
        if tuple(group) in KNOWN_CYCLES:
            known.append("known cycle between " + ", ".join(group) + ": " +
                         KNOWN_CYCLES[tuple(group)])
            continue
        arrows = [folder_edges[a][b] for a in group for b in group if b in folder_edges.get(a, {})]
        problems.append("(a) cycle between " + ", ".join(group) + ": " + "; ".join(arrows))

    # A file reaches the GUI when it, or a project header it includes, names a GUI header.
    reaches = {}

    def widget_path(path, seen):
        if path in reaches:
            return reaches[path]
        if path in seen:
            return None
        seen.add(path)
        found = None
        for kind, name in includes.get(path, []):
            if kind == "<" and is_gui_header(name, gui):
                found = [f"<{name}>"]
                break
        if found is None:
            for target in project_includes.get(path, []):
                below = widget_path(target, seen)
                if below is not None:
                    found = [target] + below
                    break
        reaches[path] = found
        return found

    widget_free_files = [p for p in files if folder_of(p) in WIDGET_FREE]
    for path in widget_free_files:
        found = widget_path(path, set())
        if found is not None:
            problems.append(f"(c) {path} reaches a widget or GUI header: " + " -> ".join(found))

    edge_count = sum(len(targets) for targets in folder_edges.values())
    folders = {folder_of(p) for p in files}
    if show_edges:
        for source in sorted(folder_edges):
            for target in sorted(folder_edges[source]):
                print(f"{source} -> {target}")
    print(f"include graph: {len(files)} files, {len(folders)} folders, {edge_count} arrows "
          f"between folders, {len(widget_free_files)} files in widget-free folders")
    for line in known:
        print(line)
    for problem in problems:
        print(problem)
    if problems:
        print(f"include graph: {len(problems)} problem(s)")
        return 1
    print("include graph: no new cycle, no arrow back up, no widget in the widget-free folders")
    return 0


if __name__ == "__main__":
    sys.exit(main())
