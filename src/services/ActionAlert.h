#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QUuid>
#include <functional>

// A two-button question. The primary action runs on the main thread when the
// first button is chosen; it must not throw (a failure is its own to show).
struct ActionAlert
{
    ActionAlert(QString title, QString message, QString primaryButton, QString secondaryButton,
                std::function<QCoro::Task<>()> primaryAction)
        : id(QUuid::createUuid())
        , title(std::move(title))
        , message(std::move(message))
        , primaryButton(std::move(primaryButton))
        , secondaryButton(std::move(secondaryButton))
        , primaryAction(std::move(primaryAction))
    {
    }

    QUuid id;
    QString title;
    QString message;
    QString primaryButton;
    QString secondaryButton;
    std::function<QCoro::Task<>()> primaryAction;
};
