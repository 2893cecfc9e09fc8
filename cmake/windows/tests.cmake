# The real-window tests under Wine.
