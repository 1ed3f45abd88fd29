@echo %date% %time% zookeeper stand-in: stop requested>>"%~dp0..\daemon\log\stand-ins.log"
