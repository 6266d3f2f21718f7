window.__ORRINVALE__ = window.__ORRINVALE__ || {}
