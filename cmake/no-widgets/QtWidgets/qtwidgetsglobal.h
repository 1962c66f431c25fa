// Every QtWidgets header includes this one first. It shadows Qt's own for the
// core library, which must stay free of widgets so that it runs headless.
#error "The core library links no Qt Widgets: move this code to src/app or src/screens."
