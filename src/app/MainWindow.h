#pragma once

#include <QMainWindow>

// The single main window; its content follows the session and upload state.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
};
