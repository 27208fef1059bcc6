/*
 * Declares the six visitor objects attached to the console's switches. Each visit is empty, so a
 * switch's effect lives in the presenter, which checks isPresent after the parse. Each is a
 * QObject whose constructor is marked Q_INVOKABLE and takes one argument. Three take the container
 * and three take the configuration model, and each keeps that pointer.
 */
#pragma once

#include "qtarg.h"

#include <QObject>

class IUpdaterConfigurationModel;
class QNimbleContainer;

// Visitors the console's switches carry. Their visit does nothing: the presenter applies
// every switch itself once the parse is over.
class PerformUpdateVisitor : public QObject, public QtArgVisitorIface
{
    Q_OBJECT
public:
    // Holds the container it was built with.
    Q_INVOKABLE explicit PerformUpdateVisitor(QNimbleContainer* container) : m_container(container) {}
    void visit(QtArgCmdLine*) override {}

private:
    [[maybe_unused]] QNimbleContainer* m_container;
};

class ConfigurationFileNameVisitor : public QObject, public QtArgVisitorIface
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit ConfigurationFileNameVisitor(QNimbleContainer* container) : m_container(container) {}
    void visit(QtArgCmdLine*) override {}

private:
    [[maybe_unused]] QNimbleContainer* m_container;
};

class SilentVisitor : public QObject, public QtArgVisitorIface
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit SilentVisitor(QNimbleContainer* container) : m_container(container) {}
    void visit(QtArgCmdLine*) override {}

private:
    [[maybe_unused]] QNimbleContainer* m_container;
};

class TraceFileVisitor : public QObject, public QtArgVisitorIface
{
    Q_OBJECT
public:
    // Takes the configuration model rather than the container, as ReportFileVisitor and
    // DumpVisitor also do.
    Q_INVOKABLE explicit TraceFileVisitor(IUpdaterConfigurationModel* model) : m_model(model) {}
    void visit(QtArgCmdLine*) override {}

private:
    [[maybe_unused]] IUpdaterConfigurationModel* m_model;
};

class ReportFileVisitor : public QObject, public QtArgVisitorIface
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit ReportFileVisitor(IUpdaterConfigurationModel* model) : m_model(model) {}
    void visit(QtArgCmdLine*) override {}

private:
    [[maybe_unused]] IUpdaterConfigurationModel* m_model;
};

class DumpVisitor : public QObject, public QtArgVisitorIface
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit DumpVisitor(IUpdaterConfigurationModel* model) : m_model(model) {}
    void visit(QtArgCmdLine*) override {}

private:
    [[maybe_unused]] IUpdaterConfigurationModel* m_model;
};
