#!/usr/bin/python3
"""Prints what a screen reader sees of the processes given by id (and their
children): every accessible node one a line, indented by depth, as
    role 'name'
Reads the accessibility bus of the current D-Bus session. Exit status 2 when
none of the processes is on it."""
import sys

import pyatspi


def descendants(roots):
    pids, todo = set(roots), list(roots)
    while todo:
        p = todo.pop()
        try:
            with open("/proc/%d/task/%d/children" % (p, p)) as f:
                kids = [int(k) for k in f.read().split()]
        except OSError:
            continue
        for k in kids:
            if k not in pids:
                pids.add(k)
                todo.append(k)
    return pids


def show(node, depth):
    try:
        print("%s%s %r" % ("  " * depth, node.getRoleName(), node.name))
        if depth > 60:
            return
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                show(child, depth + 1)
    except Exception as e:  # a node that went away while it was read
        print("%s<gone: %s>" % ("  " * depth, e))


def main():
    wanted = descendants([int(a) for a in sys.argv[1:]])
    desktop = pyatspi.Registry.getDesktop(0)
    found = False
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is None or app.get_process_id() not in wanted:
                continue
        except Exception:
            continue
        found = True
        for j in range(app.childCount):
            show(app.getChildAtIndex(j), 0)
    sys.exit(0 if found else 2)


if __name__ == "__main__":
    main()
