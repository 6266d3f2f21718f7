// Settings a web server may write at deployment; nothing fills it in the desktop program.
window.__ORRINVALE__ = window.__ORRINVALE__ || {};
