@echo %date% %time% kafka stand-in: stop requested>>"%~dp0..\daemon\log\stand-ins.log"
