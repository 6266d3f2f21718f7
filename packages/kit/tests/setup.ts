// What jsdom lacks and the headless primitives call.
if (!Element.prototype.scrollIntoView) Element.prototype.scrollIntoView = function () {}
if (!Element.prototype.hasPointerCapture) Element.prototype.hasPointerCapture = () => false
if (!Element.prototype.releasePointerCapture) Element.prototype.releasePointerCapture = function () {}
if (!Element.prototype.setPointerCapture) Element.prototype.setPointerCapture = function () {}
