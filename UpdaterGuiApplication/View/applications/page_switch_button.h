#pragma once
// A page button of the component selection dialog; reports itself when clicked.
#include <QPushButton>

class PageSwitchButton : public QPushButton
{
    Q_OBJECT
public:
    explicit PageSwitchButton(QWidget* parent = nullptr) : QPushButton(parent)
    {
        connect(this, SIGNAL(clicked()), this, SLOT(onClicked()));
    }

    QString pageName;
    QString fullText;
    int checkedCount = 0;
    int index = 0;

signals:
    void btnclicked(QWidget* button);

protected slots:
    void onClicked() { emit btnclicked(this); }
};
