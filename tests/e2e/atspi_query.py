#!/usr/bin/python3
"""One question to the agent's accessibility tree, answered as JSON on
standard output. A fresh process each time: the accessibility library caches
what it has seen, and the page changes under the tests.

    atspi_query.py PID texts          every text of the page, in document order
    atspi_query.py PID text ID        the text of the element with DOM id ID, or null
    atspi_query.py PID enabled ID     whether it is enabled, or null
    atspi_query.py PID press ID       presses the button ID
    atspi_query.py PID focus ID       gives the focus to the entry ID
    atspi_query.py PID extents ID     [x, y, width, height] of the element ID on
                                      the screen, or null
    atspi_query.py PID focused        the DOM id of the element that has the
                                      keyboard focus, or null
"""

import json
import sys

import pyatspi


def walk(node):
    for child in node:
        if child is None:
            continue
        yield child
        yield from walk(child)


def application(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def element(app, dom_id):
    wanted = "id:" + dom_id
    return next((node for node in walk(app) if wanted in node.getAttributes()), None)


def text_of(node):
    try:
        return node.queryText().getText(0, -1)
    except NotImplementedError:
        return None


def answer(pid, op, dom_id=None):
    app = application(pid)
    if app is None:
        return None
    if op == "texts":
        return [text for text in map(text_of, walk(app)) if text is not None]
    if op == "focused":
        # WebKit marks the element's scrolling ancestors as focused too: the
        # element is the innermost one.
        focused = [node for node in walk(app) if node.getState().contains(pyatspi.STATE_FOCUSED)]
        if not focused:
            return None
        ids = [a[3:] for a in focused[-1].getAttributes() if a.startswith("id:")]
        return ids[0] if ids else focused[-1].getRoleName()
    node = element(app, dom_id)
    if node is None:
        return None
    if op == "text":
        return text_of(node)
    if op == "extents":
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return [box.x, box.y, box.width, box.height]
    if op == "enabled":
        return node.getState().contains(pyatspi.STATE_ENABLED)
    if op == "press":
        if node.getRoleName() != "push button":
            return "#%s is a %s" % (dom_id, node.getRoleName())
        action = node.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        return action.doAction(names.index("press"))
    if op == "focus":
        if node.getRoleName() != "entry":
            return "#%s is a %s" % (dom_id, node.getRoleName())
        return node.queryComponent().grabFocus()
    raise SystemExit("unknown question " + op)


if __name__ == "__main__":
    print(json.dumps(answer(int(sys.argv[1]), *sys.argv[2:])))
